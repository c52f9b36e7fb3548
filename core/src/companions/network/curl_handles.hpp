// Move-only owners of libcurl's easy, multi and share handles and header lists.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <curl/curl.h>

namespace dorv::detail {

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlMultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

// Every easy handle that uses a share must be cleaned up before the share.
struct CurlShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using CurlShare = std::unique_ptr<CURLSH, CurlShareCleanup>;

// A curl_slist built line by line; freed with its owner.
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    CurlHeaderList(CurlHeaderList&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
    CurlHeaderList& operator=(CurlHeaderList&& other) noexcept {
        if (this != &other) {
            curl_slist_free_all(head_);
            head_ = std::exchange(other.head_, nullptr);
        }
        return *this;
    }
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    ~CurlHeaderList() { curl_slist_free_all(head_); }

    // False when libcurl could not allocate the line; the list is unchanged then.
    [[nodiscard]] bool append(const std::string& line) {
        curl_slist* grown = curl_slist_append(head_, line.c_str());
        if (grown == nullptr) return false;
        head_ = grown;
        return true;
    }
    [[nodiscard]] curl_slist* get() const { return head_; }

private:
    curl_slist* head_ = nullptr;
};

}  // namespace dorv::detail
