#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/api/shell_api.h"

// Bodies of raw-body commands that pages send in several requests. The page script splits a
// large body into parts and marks each with "x-krt-upload: <id> <offset> <total>"; the command
// starts with the first part and writes every part as it arrives, so a large body is never
// held whole, and the writing overlaps the transfer of the next part.
namespace krt::shell {

inline constexpr std::string_view kUploadHeader = "x-krt-upload";

struct UploadPart {
  std::string id;  // 1 to 64 ASCII letters, digits, "-" or "_", chosen by the page
  std::uint64_t offset = 0;
  std::uint64_t total = 0;  // the size of the whole body, at least 1
};

// Reads the header's value; nothing when it is malformed or the offset lies past the end.
std::optional<UploadPart> parse_upload_header(std::string_view value);

// A body being received in parts (UI thread only).
struct Upload {
  const CommandSpec* command = nullptr;
  CommandCall call;                // the first part's call, which starts the command
  std::unique_ptr<BodySink> sink;  // null until the command started, or while a worker has it
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool busy = false;         // a worker is writing a part
  bool broken = false;       // a part came out of turn while a worker was busy
  gint64 last_activity = 0;  // g_get_monotonic_time() of the latest part
};

// What a worker made of one piece of a body.
struct BodyStep {
  std::unique_ptr<BodySink> sink;  // set while more parts are to come
  std::uint64_t received = 0;
  std::optional<CommandResult> answer;  // the command's answer once it has one
};

// Starts the command when `sink` is null, then writes everything `body` holds to the sink.
// `total` is the announced size of a body in parts; without it the body is complete after
// `body`. Runs on a worker.
BodyStep receive_body_piece(const CommandSpec& command, const CommandCall& call,
                            std::unique_ptr<BodySink> sink, GInputStream* body,
                            std::uint64_t received, std::optional<std::uint64_t> total);

}  // namespace krt::shell
