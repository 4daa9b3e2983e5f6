#pragma once
// The encrypted local store: one directory "credentials" under a base
// directory, one 32-byte key "master.key", one "{namespace}.enc" file per kind
// of record, and "store.lock", locked with flock for the whole of every store
// operation (threads and processes alike).
//
// File format: "QNS1" | 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag,
// with the namespace as associated data, so a file copied under another
// namespace's name does not open. A damaged, foreign or undecodable file reads
// as absent; only system errors, over-size files and links are errors.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/result.h"

struct evp_cipher_ctx_st;

namespace quendle::session_store {

inline constexpr char kMagic[] = "QNS1";
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;
// Magic, nonce and tag: the smallest well-formed file.
inline constexpr std::size_t kOverhead = 4 + kNonceSize + kTagSize;

// Bytes overwritten with zeros when dropped: key bytes and plaintexts.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();
    std::string& bytes() { return bytes_; }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// An AES-256-GCM key, built anew for every operation that needs it.
class CipherKey {
  public:
    // Builds the key and overwrites `raw` with zeros either way.
    static Result<CipherKey, std::string> from_bytes(std::string& raw);
    CipherKey(CipherKey&& other) noexcept;
    CipherKey& operator=(CipherKey&&) = delete;
    ~CipherKey();

    // Ciphertext followed by the tag.
    std::optional<std::string> seal(std::string_view nonce, std::string_view aad,
                                    std::string_view plaintext);
    // nullopt when authentication fails.
    std::optional<SecretBytes> open(std::string_view nonce, std::string_view aad,
                                    std::string_view sealed);

  private:
    explicit CipherKey(evp_cipher_ctx_st* ctx) : ctx_(ctx) {}
    evp_cipher_ctx_st* ctx_;
};

// One open namespace; holding it holds the store lock. A thread never opens a
// second store while it holds one: the lock is not re-entrant.
class Store {
  public:
    // Checks the server id, prepares the directory (0700) and takes the lock.
    // The namespace is "{debug|release}.{server id}".
    static Result<Store, std::string> open(const std::string& base_directory,
                                           std::string_view server_id, bool debug);
    Store(Store&& other) noexcept;
    Store& operator=(Store&&) = delete;
    ~Store();

    const std::string& dir() const { return dir_; }
    const std::string& name_space() const { return namespace_; }
    void set_namespace(std::string name_space) { namespace_ = std::move(name_space); }
    // "{namespace}.enc" in the store directory.
    std::string path() const;

    // The key from "master.key": none when missing or not 32 bytes long, unless
    // `create`, which writes a fresh random key in its place.
    Result<std::optional<CipherKey>, std::string> key(bool create);
    // Encrypts the compact JSON of the record into path(), creating the key
    // when it is missing or unusable.
    Result<void, std::string> write(const Json& record);
    // The same under a key the caller loaded, for writers with their own key rule.
    Result<void, std::string> write_with(CipherKey& key, const Json& record);
    // The record in a file's bytes; none for anything damaged or foreign.
    template <class T>
    Result<std::optional<T>, std::string> decrypt(
        std::string_view bytes, const std::function<std::optional<T>(const Json&)>& parse) {
        auto plaintext = decrypt_plaintext(bytes);
        if (!plaintext) return make_err(std::move(plaintext).error());
        if (!plaintext.value()) return std::optional<T>();
        auto json = parse_json_strict(plaintext.value()->bytes());
        if (!json) return std::optional<T>();
        return parse(json.value());
    }

  private:
    Store(std::string dir, std::string name_space, int lock_fd)
        : dir_(std::move(dir)), namespace_(std::move(name_space)), lock_fd_(lock_fd) {}
    Result<std::optional<SecretBytes>, std::string> decrypt_plaintext(std::string_view bytes);

    std::string dir_;
    std::string namespace_;
    int lock_fd_;
};

// Start-up: removes what writers that died mid-write left in the store
// directory, the files named "{stem}.tmp-{pid}-{nanoseconds}" (regular files
// only; every other name stays). It holds the store lock, which every write
// holds too, so no write of any process is under way. A missing store
// directory has nothing to remove. Answers how many files went.
Result<std::size_t, std::string> remove_leftover_temporary_files(const std::string& base_directory);

}  // namespace quendle::session_store
