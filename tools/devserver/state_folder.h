#pragma once
// The development service's folder, "$XDG_STATE_HOME/quendle-devserver"
// (0700): its certificate authority, kept across restarts so a client told to
// trust it once keeps trusting it ("ca.pem", and "ca-key.pem" 0600), the
// sample recording of the walkthrough ("tone.wav", 1.5 s) and the control
// socket ("control.sock", 0600).

#include <memory>
#include <string>

#include "common/result.h"
#include "support/test_ca.h"

namespace quendle::devserver {

inline constexpr char kFolderName[] = "quendle-devserver";
inline constexpr char kCaFile[] = "ca.pem";
inline constexpr char kCaKeyFile[] = "ca-key.pem";
inline constexpr char kToneFile[] = "tone.wav";
inline constexpr char kSocketFile[] = "control.sock";

// The folder's path (none without a usable XDG_STATE_HOME or HOME).
Result<std::string, std::string> state_folder();
// The folder, created private when missing and checked.
Result<std::string, std::string> ensure_state_folder();

// The authority kept in `folder`, or a new one written there when none is
// kept or the kept one no longer parses or lasts.
Result<std::shared_ptr<testing::TestCertificateAuthority>, std::string> lasting_authority(
    const std::string& folder);

// 1.5 s of a 440 Hz tone, 16 kHz mono 16-bit PCM.
std::string tone_wav();
// Writes tone_wav() into `folder` unless it is there already.
Result<void, std::string> ensure_tone(const std::string& folder);

}  // namespace quendle::devserver
