/*
 * Keeps JSON records encrypted with AES-256-GCM in a "credentials" directory, under one shared key
 * in "master.key". Store::open checks the id, prepares the directory and takes an exclusive file
 * lock that lasts as long as the Store, so processes do not interleave key creation, reads and
 * writes. A write turns the record into JSON text, seals it and replaces the file atomically;
 * decryption goes the opposite way. The namespace names the file and is also authenticated with
 * its content. The sweep for leftover temporary files takes the same lock.
 */
#include "session_store/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/encoding.h"
#include "common/unique_fd.h"
#include "config/settings.h"
#include "session_store/files.h"

namespace quendle::session_store {
namespace {

// A new directory's entry lives in its parent: until the parent is
// synchronised, a power loss can take the directory away again, and with it the
// key and every file written into it since. The parent may be reached through a
// link (a data directory moved elsewhere and linked back), so this open follows
// one; only the store's own entries refuse links.
Result<void, std::string> sync_parent(const std::filesystem::path& dir) {
    // A relative path of one part has an empty parent, which stands for the current directory.
    const std::filesystem::path parent = dir.parent_path();
    int fd;
    do {
        fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return make_err(io_error(errno));
    // errno is saved before close, which may overwrite it.
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0) return make_err(io_error(err));
    return {};
}

// Creates the directory and its missing parents with mode 0700. The directory
// almost always exists: one mkdir settles that before any walk up the path.
Result<void, std::string> make_private_directories(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return sync_parent(dir);
    // This also holds when the path is not a directory; set_directory_mode then fails on it
    // because of O_DIRECTORY.
    if (errno == EEXIST) return {};
    if (errno != ENOENT) return make_err(io_error(errno));
    std::filesystem::path partial;
    // With /a present and /a/b missing, /a reports EEXIST and is passed over; then /a/b and
    // /a/b/credentials are made, each synchronised into its parent before the next.
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            if (auto synced = sync_parent(partial); !synced) return synced;
        } else if (errno != EEXIST) {
            return make_err(io_error(errno));
        }
    }
    return {};
}

Result<void, std::string> set_directory_mode(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return make_err(errno == ELOOP ? std::string(kLinkRefused) : io_error(errno));
    const int err = repair_mode(fd, 0700);
    ::close(fd);
    if (err != 0) return make_err(io_error(err));
    return {};
}

// Opens and locks "store.lock"; the descriptor is returned locked, mode 0600.
Result<int, std::string> lock_store(const std::string& lock_path) {
    if (auto checked = reject_link(lock_path); !checked)
        return make_err(std::move(checked).error());
    int fd;
    do {
        // Without O_EXCL an existing lock file is reused. Nothing here deletes it: if it were
        // unlinked, a waiter could lock the removed file while another process locked a new one.
        fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return make_err(errno == ELOOP ? std::string(kLinkRefused) : io_error(errno));
    auto fail = [fd](int err) -> Result<int, std::string> {
        ::close(fd);
        return make_err(io_error(err));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    int rc;
    do {
        // Waits until the current holder closes its descriptor. The lock belongs to the open file,
        // not to the process, so a thread that opens a second Store on the same base directory
        // while its first is alive waits for itself, even with another server id.
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(errno);
    // O_CREAT applies its mode only to a new file, so the bits of an existing one are corrected
    // here.
    if (int err = repair_mode(fd, 0600)) return fail(err);
    return fd;
}

}  // namespace

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    // A moved-from string may still hold its characters, for instance a short text kept inside the
    // object itself, so the source is wiped and emptied.
    secure_zero(other.bytes_);
    other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Without this test a self-assignment would wipe the value it is meant to keep.
    if (this != &other) {
        // The old content is wiped first, because the move may free its buffer as it is.
        secure_zero(bytes_);
        bytes_ = std::move(other.bytes_);
        secure_zero(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    secure_zero(bytes_);
}

Result<CipherKey, std::string> CipherKey::from_bytes(std::string& raw) {
    // OpenSSL reads a full AES-256 key without being told a length, so a shorter buffer must not
    // reach it. The nonce is left null here and supplied for each call.
    EVP_CIPHER_CTX* ctx = raw.size() == kKeySize ? EVP_CIPHER_CTX_new() : nullptr;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                  reinterpret_cast<const unsigned char*>(raw.data()), nullptr) == 1;
    // The caller's key bytes are zeroed on success and failure alike; the key then lives on in the
    // context.
    secure_zero(raw);
    if (!ok) {
        // Freeing a null context does nothing, so the wrong-size case can share this path.
        EVP_CIPHER_CTX_free(ctx);
        return make_err(std::string("invalid local encryption key"));
    }
    return CipherKey(ctx);
}

CipherKey::CipherKey(CipherKey&& other) noexcept : ctx_(other.ctx_) {
    // Leaves a single owner, so the context is freed once.
    other.ctx_ = nullptr;
}

// Freeing the context cleanses the key schedule it holds.
CipherKey::~CipherKey() {
    EVP_CIPHER_CTX_free(ctx_);
}

std::optional<std::string> CipherKey::seal(std::string_view nonce, std::string_view aad,
                                           std::string_view plaintext) {
    // The key stays loaded; only the direction and the nonce change per call.
    std::string out(plaintext.size() + kTagSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    int final_len = 0;
    // The order is fixed: nonce, associated data (null output), plaintext, final step, tag. GCM
    // ciphertext is as long as its plaintext, so 100 bytes give 100 plus kTagSize, with the tag
    // last. No nonce length is set, so GCM's default of 12 bytes applies.
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr,
                          reinterpret_cast<const unsigned char*>(nonce.data()), 1) != 1 ||
        EVP_EncryptUpdate(ctx_, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx_, o, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx_, o + len, &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            o + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<SecretBytes> CipherKey::open(std::string_view nonce, std::string_view aad,
                                           std::string_view sealed) {
    // A shorter input cannot hold a tag, and the subtraction below would wrap. An input of exactly
    // kTagSize is an empty plaintext.
    if (sealed.size() < kTagSize) return std::nullopt;
    const std::size_t n = sealed.size() - kTagSize;
    // Decryption writes its output before the tag has been checked. Holding it in SecretBytes
    // means unauthenticated bytes are wiped when a later step fails.
    SecretBytes plain(std::string(n, '\0'));
    auto* o = reinterpret_cast<unsigned char*>(plain.bytes().data());
    std::string tag(sealed.substr(n));
    int len = 0;
    int final_len = 0;
    // The expected tag has to be set before the final step, which compares it and fails if the
    // key, nonce, associated data or ciphertext differ from those used for sealing.
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr,
                          reinterpret_cast<const unsigned char*>(nonce.data()), 0) != 1 ||
        EVP_DecryptUpdate(ctx_, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx_, o, &len, reinterpret_cast<const unsigned char*>(sealed.data()),
                          static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) !=
            1 ||
        EVP_DecryptFinal_ex(ctx_, o + len, &final_len) != 1) {
        return std::nullopt;
    }
    return plain;
}

Result<Store, std::string> Store::open(const std::string& base_directory,
                                       std::string_view server_id, bool debug) {
    if (auto checked = config::validate_server_id(server_id); !checked)
        return make_err(std::move(checked).error());
    const std::string dir = (std::filesystem::path(base_directory) / "credentials").string();
    // Checked before the directory is made, because mkdir on a link reports EEXIST, which counts
    // as success there.
    if (auto checked = reject_link(dir); !checked) return make_err(std::move(checked).error());
    if (auto made = make_private_directories(dir); !made) return make_err(std::move(made).error());
    if (auto moded = set_directory_mode(dir); !moded) return make_err(std::move(moded).error());
    auto lock = lock_store((std::filesystem::path(dir) / "store.lock").string());
    if (!lock) return make_err(std::move(lock).error());
    // The id "dev" with the debug flag gives "debug.dev". Since this text is also the associated
    // data, a file renamed to another id or flag no longer decrypts.
    std::string name_space =
        std::string(debug ? "debug" : "release") + "." + std::string(server_id);
    // Ownership of the locked descriptor passes to the Store, whose destructor closes it.
    return Store(dir, std::move(name_space), lock.value());
}

Result<std::size_t, std::string> remove_leftover_temporary_files(
    const std::string& base_directory) {
    const std::string dir = (std::filesystem::path(base_directory) / "credentials").string();
    if (auto checked = reject_link(dir); !checked) return make_err(std::move(checked).error());
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        // Without a directory there is nothing to sweep, and unlike Store::open this call does not
        // create one.
        if (errno == ENOENT) return std::size_t{0};
        return make_err(io_error(errno));
    }
    // Store writers create their temporary files while holding this lock, so one seen under it is
    // a leftover and not a write in progress.
    auto lock = lock_store((std::filesystem::path(dir) / "store.lock").string());
    if (!lock) return make_err(std::move(lock).error());
    const UniqueFd held(lock.value());
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return make_err(errno == ELOOP ? std::string(kLinkRefused) : io_error(errno));
    // On success the listing owns fd and closedir closes it; until then fd still serves the calls
    // relative to the directory. Only a failure here needs an explicit close.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int err = errno;
        ::close(fd);
        return make_err(io_error(err));
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temporary_name(entry->d_name)) continue;
        struct stat file {};
        // Links and directories that happen to match the name pattern are left in place.
        if (::fstatat(fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode))
            continue;
        // A file that cannot be removed is not counted and does not stop the sweep.
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

Store::Store(Store&& other) noexcept
    : dir_(std::move(other.dir_)),
      namespace_(std::move(other.namespace_)),
      lock_fd_(other.lock_fd_) {
    // Otherwise the moved-from Store would close the descriptor and release the lock under the new
    // owner.
    other.lock_fd_ = -1;
}

// Closing the descriptor releases the lock.
Store::~Store() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string Store::path() const {
    // With the base directory /data, "release.quendle" gives
    // /data/credentials/release.quendle.enc.
    return (std::filesystem::path(dir_) / (namespace_ + ".enc")).string();
}

Result<std::optional<CipherKey>, std::string> Store::key(bool create) {
    const std::string path = (std::filesystem::path(dir_) / "master.key").string();
    auto read = bounded_read(path);
    if (!read) return make_err(std::move(read).error());
    SecretBytes raw(read.value() ? std::move(*read.value()) : std::string());
    // Reading passes false and gets no key, since a new one could not open old data; writing
    // passes true and has one made.
    if (!read.value() || raw.bytes().size() != kKeySize) {
        if (!create) return std::optional<CipherKey>();
        // A key of the wrong length is useless; it is replaced, and whatever it
        // encrypted reads as absent from now on.
        auto fresh = try_secure_random_bytes(kKeySize);
        if (!fresh) return make_err(std::string("failed to generate session key"));
        raw = SecretBytes(std::move(*fresh));
        // The new key is on disk before a record is sealed with it, so a crash in between cannot
        // leave a record without its key.
        if (auto written = atomic_write_session_payload(path, raw.bytes()); !written) {
            return make_err(std::move(written).error());
        }
    }
    if (auto moded = private_file(path); !moded) return make_err(std::move(moded).error());
    auto key = CipherKey::from_bytes(raw.bytes());
    if (!key) return make_err(std::move(key).error());
    return std::optional<CipherKey>(std::move(key.value()));
}

Result<void, std::string> Store::write(const Json& record) {
    auto key = this->key(true);
    if (!key) return make_err(std::move(key).error());
    // key(true) returns either a key or an error, so this just guards the dereference.
    if (!key.value()) return make_err(std::string("missing local encryption key"));
    return write_with(*key.value(), record);
}

Result<void, std::string> Store::write_with(CipherKey& key, const Json& record) {
    // GCM needs a different nonce for every message under the same key, so each write draws a
    // fresh one, even for an unchanged record.
    const auto nonce = try_secure_random_bytes(kNonceSize);
    if (!nonce) return make_err(std::string("failed to generate session nonce"));
    SecretBytes plaintext(dump_json(record));
    auto sealed = key.seal(*nonce, namespace_, plaintext.bytes());
    if (!sealed) return make_err(std::string("failed to encrypt session"));
    // Layout: four magic bytes, the nonce, the ciphertext, the tag. decrypt_plaintext cuts at the
    // same offsets, so both must change together.
    std::string file = std::string(kMagic) + *nonce + *sealed;
    // The rename would replace a link instead of following it; this check makes the write fail on
    // one.
    if (auto checked = reject_link(path()); !checked) return checked;
    return atomic_write_session_payload(path(), file);
}

Result<std::optional<SecretBytes>, std::string> Store::decrypt_plaintext(std::string_view bytes) {
    // The length test also keeps the fixed offsets below within the input. Foreign or truncated
    // content reads as no record, not as an error.
    if (bytes.size() < kOverhead || bytes.substr(0, 4) != kMagic)
        return std::optional<SecretBytes>();
    auto key = this->key(false);
    if (!key) return make_err(std::move(key).error());
    if (!key.value()) return std::optional<SecretBytes>();
    // A failed authentication gives an empty optional too, so callers see it as no record; errors
    // are kept for a key that cannot be read or loaded.
    return key.value()->open(bytes.substr(4, kNonceSize), namespace_, bytes.substr(4 + kNonceSize));
}

}  // namespace quendle::session_store
