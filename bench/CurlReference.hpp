#pragma once
// The bare reference the session and the sender are measured against: one reused curl easy handle
// posting one body to one URL, as a lean client would.

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace vernalo::bench {

class ReusedCurlPost {
 public:
  // `body` must outlive the poster (curl reads it in place). `caPem`, when not empty, is the only
  // trust anchor for an https URL.
  ReusedCurlPost(const std::string& url, std::string_view body, std::string_view caPem = {}) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    easy_ = curl_easy_init();
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    if (!caPem.empty()) {
      curl_blob anchor{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &anchor);
    }
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, discard);
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  }
  ~ReusedCurlPost() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  ReusedCurlPost(const ReusedCurlPost&) = delete;
  ReusedCurlPost& operator=(const ReusedCurlPost&) = delete;

  // The handle, for a caller that drives it through curl's multi interface.
  CURL* easy() const { return easy_; }

  // One POST; true when it was answered 200.
  bool perform() {
    long status = 0;
    return curl_easy_perform(easy_) == CURLE_OK &&
           curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

 private:
  static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
};

}  // namespace vernalo::bench
