/*
 * Builds two small certificate hierarchies in memory and hands them out as PEM and DER text. Keys
 * come first, then each certificate is filled in, given its extensions and signed with its
 * issuer's key, so an issuer has to exist before what it signs. The OpenSSL objects live only
 * while the set is generated; what remains are strings, made on the first call and shared by the
 * whole process. A failed key, extension or signature throws instead of leaving a partial set.
 */
#include "support/common/TestCertificates.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace vernalo::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr makeKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("test key generation failed");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  // The context names issuer and subject because values such as "hash" and "keyid:always" are
  // computed from those certificates; the public key must therefore be set before this is called.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throw std::runtime_error("test certificate extension failed");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_EXTENSION_free(extension);
}

struct CertificateSpec {
  const char* commonName;
  bool isCa = false;
  const char* subjectAltName = nullptr;
  // Both limits are days from now, negative for the past; by default a certificate has been valid
  // since yesterday.
  long notBeforeDays = -1;
  long notAfterDays = 365;
};

// Makes a certificate for `key`, signed by `issuerKey` (self-signed when `issuer` is null).
CertPtr makeCertificate(const CertificateSpec& spec, EVP_PKEY* key, X509* issuer,
                        EVP_PKEY* issuerKey) {
  // One counter serves every issuer, so no issuer gives the same serial twice; the first
  // certificate gets 1001.
  static long serial = 1000;
  CertPtr certificate(X509_new(), X509_free);
  // Versions are counted from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), spec.notBeforeDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), spec.notAfterDays * 86400L);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Vernalo Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.commonName), -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject has to be complete before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));

  // The subject key identifier goes first: for a self-signed certificate the authority identifier
  // on the next line is read from this very extension.
  addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (spec.isCa) {
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    if (spec.subjectAltName != nullptr) {
      addExtension(certificate.get(), signer, NID_subject_alt_name, spec.subjectAltName);
    }
  }
  // Signing comes last because the signature covers all fields and extensions set above.
  if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) == 0) {
    throw std::runtime_error("test certificate signing failed");
  }
  return certificate;
}

TestCertificate encode(X509* certificate) {
  TestCertificate out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied out before it is freed.
  out.pem.assign(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free.
  int derLength = i2d_X509(certificate, &der);
  out.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(derLength));
  OPENSSL_free(der);
  return out;
}

std::string encodeKey(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

constexpr const char* kLocalNames = "IP:127.0.0.1,DNS:localhost";

TestCertificates generate() {
  TestCertificates out;
  auto rootKey = makeKey();
  auto root =
      makeCertificate({.commonName = "Vernalo Test Root CA", .isCa = true, .notAfterDays = 3650},
                      rootKey.get(), nullptr, rootKey.get());
  auto intermediateKey = makeKey();
  auto intermediate = makeCertificate(
      {.commonName = "Vernalo Test Intermediate CA", .isCa = true, .notAfterDays = 3650},
      intermediateKey.get(), root.get(), rootKey.get());
  auto leafKey = makeKey();
  auto leaf = makeCertificate({.commonName = "127.0.0.1", .subjectAltName = kLocalNames},
                              leafKey.get(), intermediate.get(), intermediateKey.get());
  // Shares key, names and issuer with the valid leaf; its window runs from 30 days ago to one day
  // ago, so only the dates can make a client refuse it.
  auto expired = makeCertificate({.commonName = "127.0.0.1",
                                  .subjectAltName = kLocalNames,
                                  .notBeforeDays = -30,
                                  .notAfterDays = -1},
                                 leafKey.get(), intermediate.get(), intermediateKey.get());
  auto wrongHost =
      makeCertificate({.commonName = "other.invalid", .subjectAltName = "DNS:other.invalid"},
                      leafKey.get(), intermediate.get(), intermediateKey.get());
  auto otherKey = makeKey();
  auto other =
      makeCertificate({.commonName = "Vernalo Other Root CA", .isCa = true, .notAfterDays = 3650},
                      otherKey.get(), nullptr, otherKey.get());
  auto otherLeafKey = makeKey();
  // Signed directly by the other root, so this chain has no intermediate to send.
  auto otherLeaf = makeCertificate({.commonName = "127.0.0.1", .subjectAltName = kLocalNames},
                                   otherLeafKey.get(), other.get(), otherKey.get());

  out.rootCa = encode(root.get());
  out.intermediateCa = encode(intermediate.get());
  out.leaf = {encode(leaf.get()), encodeKey(leafKey.get())};
  out.expiredLeaf = {encode(expired.get()), encodeKey(leafKey.get())};
  out.wrongHostLeaf = {encode(wrongHost.get()), encodeKey(leafKey.get())};
  out.otherCa = encode(other.get());
  out.otherLeaf = {encode(otherLeaf.get()), encodeKey(otherLeafKey.get())};
  return out;
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
  // The initialiser of a local static runs once even when threads race here; if it throws, the
  // next call tries again.
  static const TestCertificates certificates = generate();
  return certificates;
}

}  // namespace vernalo::test
