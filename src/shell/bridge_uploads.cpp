/*
 * Validates the header that marks a body part and feeds request bytes to a command's sink. One
 * call handles one request body: it starts the command if there is no sink yet, pours the bytes
 * in, and then either finishes the sink or hands it back for the next part. No upload state stays
 * here between calls, so the caller must pass the returned sink and byte count into the next one.
 */
#include "shell/bridge_uploads.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/glib_holders.h"

namespace krt::shell {
namespace {

constexpr std::size_t kMaxIdLength = 64;
// Beyond what any page can hold, and exactly representable in JavaScript numbers.
constexpr std::uint64_t kLargestTotal = std::uint64_t{1} << 53;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

bool is_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Accepts only the plain decimal form: "0" and "70" pass, "07", "+7" and "7x" do not. Sixteen
// digits are enough for kLargestTotal and cannot overflow 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 16 || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Splits at single spaces into exactly three fields.
std::optional<std::array<std::string_view, 3>> three_fields(std::string_view value) {
  std::array<std::string_view, 3> fields;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto space = value.find(' ');
    if (space == std::string_view::npos) {
      return std::nullopt;
    }
    fields[i] = value.substr(0, space);
    value.remove_prefix(space + 1);
  }
  // A third space means a fourth field. Two spaces in a row give an empty field, which passes here
  // and is refused by the checks on the id and the numbers.
  if (value.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  fields[2] = value;
  return fields;
}

std::string failure_of(const CommandSpec& command, const std::exception& error) {
  return "command " + command.name + " failed: " + error.what();
}

// Reads `body` to its end and hands each chunk to `sink`, counting the bytes.
std::expected<void, std::string> pour(GInputStream* body, BodySink& sink, std::uint64_t& received,
                                      std::optional<std::uint64_t> total) {
  if (body == nullptr) {
    return {};
  }
  // The engine hands the body over in memory; each worker keeps one buffer for reading it.
  thread_local std::vector<char> buffer(kReadChunk);
  for (;;) {
    base::GUniquePtr<GError> error;
    const gssize got =
        g_input_stream_read(body, buffer.data(), buffer.size(), nullptr, base::out_ptr(error));
    if (got < 0) {
      return std::unexpected("the request body cannot be read");
    }
    if (got == 0) {
      return {};
    }
    const auto size = static_cast<std::uint64_t>(got);
    // Checked before writing, so the sink never gets bytes past the total: with 8 received and a
    // total of 10, a chunk of 3 is refused whole.
    if (total && received + size > *total) {
      return std::unexpected("the body is longer than announced");
    }
    if (auto written = sink.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        !written) {
      return written;
    }
    received += size;
  }
}

}  // namespace

std::optional<UploadPart> parse_upload_header(std::string_view value) {
  const auto fields = three_fields(value);
  if (!fields) {
    return std::nullopt;
  }
  const std::string_view id = (*fields)[0];
  if (id.empty() || id.size() > kMaxIdLength ||
      !std::all_of(id.begin(), id.end(), is_id_character)) {
    return std::nullopt;
  }
  const auto offset = parse_number((*fields)[1]);
  const auto total = parse_number((*fields)[2]);
  // The offset must lie below the total, so for a total of 5 the last valid offset is 4.
  if (!offset || !total || *total == 0 || *total > kLargestTotal || *offset >= *total) {
    return std::nullopt;
  }
  return UploadPart{std::string(id), *offset, *total};
}

BodyStep receive_body_piece(const CommandSpec& command, const CommandCall& call,
                            std::unique_ptr<BodySink> sink, GInputStream* body,
                            std::uint64_t received, std::optional<std::uint64_t> total) {
  BodyStep step;
  step.received = received;
  try {
    if (!sink) {
      BodyStart start = command.start_body(call);
      // A command may answer without taking the body, which then stays unread.
      if (auto* answer = std::get_if<CommandResult>(&start)) {
        step.answer = std::move(*answer);
        return step;
      }
      sink = std::move(std::get<std::unique_ptr<BodySink>>(start));
    }
    if (auto poured = pour(body, *sink, step.received, total); !poured) {
      // The sink is not handed back after a failure, so it is destroyed unfinished when this
      // function returns.
      step.answer = std::unexpected(std::move(poured.error()));
      return step;
    }
    // Without a total this one body is everything. With a total of 10, a count of 6 hands the sink
    // back and a count of 10 finishes it.
    if (!total || step.received == *total) {
      step.answer = sink->finish();
      return step;
    }
    step.sink = std::move(sink);
  } catch (const std::exception& error) {
    // A step carries either a sink or an answer, so a failed command cannot be continued with
    // another part.
    step.sink.reset();
    step.answer = std::unexpected(failure_of(command, error));
  }
  return step;
}

}  // namespace krt::shell
