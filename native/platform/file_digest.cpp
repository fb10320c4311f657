/*
 * Streams bytes through one OpenSSL EVP context, which the constructor starts, add feeds and
 * finish closes; a failing library call comes out as a std::runtime_error.
 */
#include "platform/file_digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace snipdock::platform {

struct FileDigester::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

namespace {
// Only an allocation failure inside the library can make these fail.
void check(int ok) {
    if (!ok) throw std::runtime_error("SHA-256 digest failed");
}
}  // namespace

FileDigester::FileDigester() : context_(std::make_unique<Context>()) {
    check(context_->md != nullptr);
    check(EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr));
}

// Defined here because destroying the unique_ptr needs the complete Context.
FileDigester::~FileDigester() = default;

void FileDigester::add(const std::uint8_t* data, std::size_t size) {
    // An empty piece never reaches the library, so data may be null when size is 0.
    if (size > 0) check(EVP_DigestUpdate(context_->md, data, size));
}

FileDigest FileDigester::finish() {
    FileDigest digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->md, digest.data(), &length));
    check(length == digest.size());
    return digest;
}

}  // namespace snipdock::platform
