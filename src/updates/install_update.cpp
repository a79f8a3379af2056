#include "updates/install_update.h"

#include "base/program_language.h"
#include "updates/download_and_verify.h"
#include "updates/install_package.h"
#include "updates/installation.h"
#include "updates/replace_program_file.h"
#include "updates/update_texts.h"

namespace krt::updates {
namespace {

std::expected<void, InstallFailure> install_package_file(const AvailableUpdate& update,
                                                         std::string_view bytes,
                                                         const PackageTool& tool) {
  if (auto checked = check_installation_file(update.package_format, bytes); !checked) {
    return checked;
  }
  return install_package(bytes, tool, temporary_locations(update.program_file));
}

}  // namespace

std::expected<void, InstallFailure> install_verified_file(const AvailableUpdate& update,
                                                          std::string_view bytes) {
  switch (update.package_format) {
    case PackageFormat::deb:
      return install_package_file(update, bytes, kDebianTool);
    case PackageFormat::rpm:
      return install_package_file(update, bytes, kRpmTool);
    case PackageFormat::appimage:
    case PackageFormat::unknown:
      break;
  }
  return replace_program_file(update.program_file, bytes);
}

std::expected<void, InstallUpdateFailure> install_update(shell::Shell& shell,
                                                         const AvailableUpdate& update,
                                                         std::string_view public_key,
                                                         const TransferLimits& limits) {
  const auto bytes = download_and_verify(update, public_key, limits);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  // From here on the installed program changes. Closing the window must not end the program
  // in the middle of that: the shell waits for the guard, telling the user why. The download
  // before may be cut off at any time, since it changes nothing.
  const auto guard =
      shell.hold_exit(update_texts(base::program_language(), update).installing_notice);
  if (!guard) {
    return std::unexpected(InstallFailure::program_ending);
  }
  if (auto installed = install_verified_file(update, *bytes); !installed) {
    return std::unexpected(installed.error());
  }
  shell.request_restart();
  return {};
}

}  // namespace krt::updates
