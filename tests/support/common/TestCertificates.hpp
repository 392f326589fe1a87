#pragma once
// Certificates made for one test run with OpenSSL: a test root CA, an intermediate CA under it,
// leaves for 127.0.0.1/localhost (valid, expired, wrong host) under the intermediate, and a second
// unrelated CA with its own leaf. Nothing is read from or written to disk.

#include <string>

namespace vernalo::test {

struct TestCertificate {
  std::string pem;  // "-----BEGIN CERTIFICATE-----" text
  std::string der;  // the same certificate as DER bytes
};

struct TestKeyPair {
  TestCertificate certificate;
  std::string privateKeyPem;
};

struct TestCertificates {
  TestCertificate rootCa;          // "Vernalo Test Root CA", self-signed
  TestCertificate intermediateCa;  // "Vernalo Test Intermediate CA", signed by rootCa
  TestKeyPair leaf;                // 127.0.0.1 and localhost, signed by intermediateCa
  TestKeyPair expiredLeaf;         // as leaf, but its validity ended yesterday
  TestKeyPair wrongHostLeaf;       // "other.invalid" only, signed by intermediateCa
  TestCertificate otherCa;         // "Vernalo Other Root CA", unrelated to rootCa
  TestKeyPair otherLeaf;           // 127.0.0.1 and localhost, signed by otherCa

  // Made once per process (RSA keys are slow to make), then shared. Thread-safe.
  static const TestCertificates& shared();
};

}  // namespace vernalo::test
