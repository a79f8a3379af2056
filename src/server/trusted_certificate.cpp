/*
 * Keeps one user-trusted certificate for each server and hands it out only while it may be used.
 * All reading goes through read_kept_certificate_file, which checks the file itself, then its
 * content; read_kept_certificate adds that the record names the server asked for, and
 * trusted_certificate_for adds the address and the date. A KeptCertificate with both members empty
 * means that there is no file, which the adoption tells apart from a refused one. Saving has to
 * write what these checks demand, above all the mode.
 */
#include "server/trusted_certificate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/json.h"
#include "base/origin_directory.h"
#include "base/url/url.h"
#include "base/xdg_dirs.h"
#include "server/certificate_facts.h"

namespace krt::server {
namespace {

constexpr std::string_view kFileName = "trusted_certificate.json";

// A missing member and one of another type both give nothing, so the caller treats them alike.
// `document` must be an object.
std::optional<std::string> string_member(const auto& document, const char* name) {
  if (!document.contains(name) || !document[name].is_string()) {
    return std::nullopt;
  }
  return document[name].template get<std::string>();
}

// The file's content; nothing when there is none. Refused, with the reason as the error, when
// it is anything but a regular file of the user's own that only the user may read and write,
// or larger than the limit.
std::expected<std::optional<std::string>, std::string> read_private_file(
    const std::filesystem::path& path) {
  // O_NOFOLLOW makes a link as the last part of the path fail with ELOOP. O_NONBLOCK keeps the
  // open from waiting for a writer when the path is a FIFO, which the check for a regular file
  // then refuses.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return std::unexpected(errno == ELOOP ? "it is a link" : "it cannot be read");
  }
  struct stat facts {};
  // Asks the open descriptor, not the path, so the checks hold for the very file that is read
  // below, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::unexpected("it is not a regular file");
  }
  if (facts.st_uid != ::geteuid()) {
    return std::unexpected("it belongs to another user");
  }
  // A single bit for group or others is enough to refuse: 0600 passes, 0640 does not.
  if ((facts.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::unexpected("others may read or change it");
  }
  if (static_cast<std::uintmax_t>(facts.st_size) > kKeptCertificateFileLimit) {
    return std::unexpected("it is too large");
  }
  // One byte more than the limit tells a full file from one too large: 65536 bytes are accepted,
  // while a longer file fills all 65537 and is refused after the loop.
  std::string content(kKeptCertificateFileLimit + 1, '\0');
  std::size_t length = 0;
  while (length < content.size()) {
    const ssize_t count = ::read(fd.get(), content.data() + length, content.size() - length);
    // A signal interrupted the read before any byte came, so it is simply repeated.
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return std::unexpected("it cannot be read");
    }
    if (count == 0) {
      break;
    }
    length += static_cast<std::size_t>(count);
  }
  // It may have grown since it was looked at.
  if (length > kKeptCertificateFileLimit) {
    return std::unexpected("it is too large");
  }
  content.resize(length);
  return content;
}

// Counts the PEM headers of every kind, so a certificate followed by a private key counts as 2.
// Text without a header counts as 0, which the caller refuses too.
std::size_t certificate_count(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  std::size_t count = 0;
  for (std::size_t at = pem.find(kBegin); at != std::string_view::npos;
       at = pem.find(kBegin, at + kBegin.size())) {
    ++count;
  }
  return count;
}

KeptCertificate not_accepted(std::string why) {
  return {.honoured = std::nullopt, .not_accepted = std::move(why)};
}

// The directory of `origin`'s own configuration files.
std::expected<std::filesystem::path, std::string> server_config_dir(std::string_view origin) {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  const auto name = base::origin_directory_name(origin);
  if (!name) {
    return std::unexpected("not a server origin: " + std::string(origin));
  }
  return *directory / "servers" / *name;
}

KeptCertificate read_kept_certificate_file(const std::filesystem::path& path) {
  auto content = read_private_file(path);
  if (!content) {
    return {.honoured = std::nullopt, .not_accepted = std::move(content.error())};
  }
  // No file is not a refusal: both members stay empty, and callers rely on that difference.
  if (!*content) {
    return {};
  }
  const auto document = base::parse_json_document(**content);
  if (!document || !document->is_object()) {
    return not_accepted("it is not a record of this program");
  }
  auto origin = string_member(*document, "origin");
  auto pem = string_member(*document, "certificate");
  if (!origin || !pem) {
    return not_accepted("it names no server or no certificate");
  }
  if (certificate_count(*pem) != 1) {
    return not_accepted("it holds more than one certificate");
  }
  const auto url = base::parse_url(*origin);
  const auto facts = read_certificate(*pem);
  // The origin must be in normal form, because later checks compare it as text. The fingerprint is
  // taken from the certificate itself and not from the file, so the two always match.
  if (!url || url->origin() != *origin || !facts) {
    return not_accepted("it is not a record of this program");
  }
  return {.honoured =
              TrustedCertificate{
                  .origin = std::move(*origin), .pem = std::move(*pem), .sha256 = facts->sha256},
          .not_accepted = {}};
}

}  // namespace

KeptCertificate read_kept_certificate(std::string_view origin) {
  const auto directory = server_config_dir(origin);
  // Without a directory there is nothing to read, so this looks like a server with no kept
  // certificate.
  if (!directory) {
    return {};
  }
  KeptCertificate kept = read_kept_certificate_file(*directory / kFileName);
  // The directory already stands for `origin`, but the record has to name it as well: a file
  // copied over from another server's directory is refused.
  if (kept.honoured && kept.honoured->origin != origin) {
    return not_accepted("it belongs to another server");
  }
  return kept;
}

std::optional<TrustedCertificate> load_trusted_certificate(std::string_view origin) {
  return read_kept_certificate(origin).honoured;
}

bool in_date(const TrustedCertificate& certificate) {
  const auto url = base::parse_url(certificate.origin);
  // The check takes a host too, but only its two date results decide here. When it gives no result
  // at all, the certificate counts as not in date.
  const auto errors = check_host_and_time(certificate.pem, url && url->host ? *url->host : "");
  return errors && !errors->expired && !errors->not_yet_valid;
}

std::expected<void, std::string> save_trusted_certificate(std::string_view origin,
                                                          std::string_view pem) {
  const auto directory = server_config_dir(origin);
  if (!directory) {
    return std::unexpected(directory.error());
  }
  if (auto created = base::create_directories(*directory); !created) {
    return created;
  }
  base::OrderedJson document = base::OrderedJson::object();
  document["origin"] = std::string(origin);
  document["certificate"] = std::string(pem);
  // The mode has to be 0600: with any bit for group or others, read_private_file would refuse the
  // program's own file at the next read.
  const auto replaced = base::replace_file_atomically(
      *directory / kFileName, base::write_json_compact(document), mode_t{0600});
  if (!replaced) {
    return std::unexpected("the trusted certificate could not be kept: " +
                           std::string(std::strerror(replaced.error().error_number)));
  }
  return {};
}

std::expected<void, std::string> forget_trusted_certificate(std::string_view origin) {
  const auto directory = server_config_dir(origin);
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return base::remove_file(*directory / kFileName);
}

void adopt_trusted_certificate_of_one_server() {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return;
  }
  const std::filesystem::path old_file = *directory / kFileName;
  const KeptCertificate kept = read_kept_certificate_file(old_file);
  if (!kept.honoured) {
    return;
  }
  // Refers into `kept`, which must stay alive until the end. The target server is the one the
  // record names, so no origin has to be passed in.
  const TrustedCertificate& trusted = *kept.honoured;
  const KeptCertificate its_own = read_kept_certificate(trusted.origin);
  // Saves only when the server has no file at all; one of its own, honoured or refused, is left as
  // it is. If saving fails, the old file stays, so the certificate is not lost and the next run
  // can try again.
  if (!its_own.honoured && its_own.not_accepted.empty() &&
      !save_trusted_certificate(trusted.origin, trusted.pem)) {
    return;
  }
  static_cast<void>(base::remove_file(old_file));
}

std::string trusted_certificate_for(std::string_view url, std::string_view chosen_origin) {
  auto trusted = load_trusted_certificate(chosen_origin);
  const auto parsed = base::parse_url(url);
  if (!trusted || !parsed || parsed->origin() != trusted->origin ||
      trusted->origin != chosen_origin || !in_date(*trusted)) {
    return {};
  }
  return std::move(trusted->pem);
}

}  // namespace krt::server
