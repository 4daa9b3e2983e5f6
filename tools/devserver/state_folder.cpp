/*
 * Prepares what the development service keeps on disk: a private folder, a certificate authority
 * and a sample tone. ensure_state_folder builds on state_folder and has to come first, since
 * lasting_authority and ensure_tone take a folder path and do not create it themselves. Both reuse
 * what they find there and write only when something is missing or, for the authority, unusable.
 * Failures travel back as error strings.
 */
#include "devserver/state_folder.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>

#include "common/paths.h"
#include "native_dictation/audio_file_writer.h"
#include "session_store/files.h"

namespace quendle::devserver {
namespace {

constexpr int kAuthorityDays = 3650;
constexpr double kToneSeconds = 1.5;
constexpr double kToneHertz = 440.0;

// lstat does not follow links, so a dangling symlink counts as existing; any lstat failure counts
// as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::string, std::string> state_folder() {
    auto home = state_home();
    if (!home) return make_err(std::string("neither XDG_STATE_HOME nor HOME is an absolute path"));
    return *home + "/" + kFolderName;
}

Result<std::string, std::string> ensure_state_folder() {
    auto folder = state_folder();
    if (!folder) return folder;
    std::error_code ec;
    // Creates only the levels above the folder, which itself is left to ensure_private_directory;
    // passing ec keeps this call from throwing.
    std::filesystem::create_directories(std::filesystem::path(folder.value()).parent_path(), ec);
    if (auto made = ensure_private_directory(folder.value()); !made) return make_err(made.error());
    return folder;
}

Result<std::shared_ptr<testing::TestCertificateAuthority>, std::string> lasting_authority(
    const std::string& folder) {
    const std::string cert_path = folder + "/" + kCaFile;
    const std::string key_path = folder + "/" + kCaKeyFile;
    auto cert = session_store::bounded_read(cert_path);
    auto key = session_store::bounded_read(key_path);
    // Both reads must succeed and both must hold a value; a failed read is handled like a missing
    // file and leads to a new authority.
    if (cert && key && cert.value() && key.value()) {
        // A key others could read is no longer ours alone: make a new authority.
        if (session_store::private_file(key_path)) {
            if (auto kept =
                    testing::TestCertificateAuthority::from_pem(*cert.value(), *key.value()))
                return std::shared_ptr<testing::TestCertificateAuthority>(std::move(kept));
        }
    }
    // Also reached when from_pem yields nothing. Both files are then replaced, so clients that
    // trusted the previous root must be given the new one.
    auto made = std::make_shared<testing::TestCertificateAuthority>("Quendle Development Root",
                                                                    kAuthorityDays);
    // The key first: a root on disk without its key would be useless at the
    // next start, a key without its root is simply replaced.
    if (auto written = session_store::atomic_write_session_payload(key_path, made->key_pem());
        !written)
        return make_err(written.error());
    if (auto written = session_store::atomic_write_session_payload(cert_path, made->ca_pem());
        !written)
        return make_err(written.error());
    return made;
}

std::string tone_wav() {
    // At 16 kHz, 1.5 s gives 24000 samples and 48000 data bytes; the RIFF size passed below is
    // then 48036.
    const auto samples = static_cast<std::uint32_t>(qn::kWavRate * kToneSeconds);
    const std::uint32_t data_size = samples * 2;
    std::string out = qn::canonical_wav_header(qn::kWavRate, 36 + data_size, data_size);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / qn::kWavRate;
        // The peak of 8000 is about a quarter of the 16-bit range, so the cast cannot overflow.
        const auto value =
            static_cast<std::int16_t>(8000.0 * std::sin(2 * std::numbers::pi * kToneHertz * t));
        // WAV stores the low byte first: -2 (0xFFFE) becomes FE, then FF.
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    }
    return out;
}

Result<void, std::string> ensure_tone(const std::string& folder) {
    const std::string path = folder + "/" + kToneFile;
    // Only presence is checked, so a file with other contents stays as it is.
    if (exists(path)) return {};
    return session_store::atomic_write_session_payload(path, tone_wav());
}

}  // namespace quendle::devserver
