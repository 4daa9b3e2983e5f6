#pragma once
// The maker's web site and installer host, and the update switch: build
// settings QUENDLE_WEBSITE_ORIGIN (an https origin without a path; legal and
// help pages, the release endpoint), QUENDLE_DOWNLOAD_HOST (the only host an
// installer link may name) and QUENDLE_UPDATE_CHECK.

namespace quendle {

inline constexpr char kWebsiteOrigin[] = QUENDLE_WEBSITE_ORIGIN;
inline constexpr char kDownloadHost[] = QUENDLE_DOWNLOAD_HOST;
inline constexpr bool kUpdateCheckEnabled = QUENDLE_UPDATE_CHECK != 0;

}  // namespace quendle
