"""What a page saw of a bridge call, as its probe script reports it, and the expectations
the tests hold it to.

A call through `__KRT__` is reported as {"outcome": "resolved", "value": ...},
{"outcome": "rejected", "error": ...}, {"outcome": "no bridge"}, {"outcome": "threw", ...}
or {"outcome": "no answer"}; a direct fetch to the bridge's scheme as
{"outcome": "answered", "status": ..., "body": ...}, {"outcome": "network error", ...} or
{"outcome": "no answer"}.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any, Callable

COMMANDS = [
    "server_info",
    "set_server",
    "reset_server",
    "open_url",
    "sign_in_in_browser",
    "open_document",
    "recent_documents",
    "open_recent_document",
    "keep_document",
    "search_documents",
    "server_certificate",
    "trust_server_certificate",
    "forget_server_certificate",
    "forget_server",
    "choose_server",
]

# The error codes of the commands themselves. A refusal by the bridge must not look like
# any of them: it would mean that the command ran.
COMMAND_ERROR_CODES = {
    "invalid",
    "insecure",
    "invalid url",
    "only web and mail links",
    "invalid start",
    "needs a click",
    "expected the file's bytes",
    "missing x-krt-document",
    "missing x-krt-version",
    "missing x-krt-file-name",
    "invalid file name",
    "invalid id",
    "no such document",
    "not-a-document",
    "nothing to trust",
    "not trustable",
    "chosen server",
    "invalid keep",
}


def is_command_error(text: str) -> bool:
    return text in COMMAND_ERROR_CODES or text.startswith("no-app: ")


@dataclass(frozen=True)
class Expect:
    """An expectation on one reported call: `check` returns what is wrong, or None."""

    description: str
    check: Callable[[Any], str | None]

    def problem(self, seen: Any) -> str | None:
        wrong = self.check(seen)
        return None if wrong is None else f"expected {self.description}, saw {seen!r} ({wrong})"


def _outcome(seen: Any) -> str | None:
    return seen.get("outcome") if isinstance(seen, dict) else None


def resolved(value: Any) -> Expect:
    def check(seen: Any) -> str | None:
        if _outcome(seen) != "resolved":
            return "not resolved"
        return None if seen.get("value") == value else "another value"

    return Expect(f"a result {value!r}", check)


def rejected(error: str) -> Expect:
    def check(seen: Any) -> str | None:
        if _outcome(seen) != "rejected":
            return "not rejected"
        return None if seen.get("error") == error else "another error"

    return Expect(f"the error {error!r}", check)


def _json_body(seen: dict) -> tuple[bool, Any]:
    try:
        return True, json.loads(seen.get("body", ""))
    except json.JSONDecodeError:
        return False, None


def answered(value: Any) -> Expect:
    """A direct fetch answered with status 200 and `value` as JSON."""

    def check(seen: Any) -> str | None:
        if _outcome(seen) != "answered" or seen.get("status") != 200:
            return "no 200 answer"
        parsed, body = _json_body(seen)
        return None if parsed and body == value else "another body"

    return Expect(f"status 200 with {json.dumps(value)}", check)


def answered_error(error: str) -> Expect:
    """A direct fetch answered with a failure status and the JSON string `error`."""

    def check(seen: Any) -> str | None:
        if _outcome(seen) != "answered" or 200 <= seen.get("status", 0) < 300:
            return "no failure status"
        parsed, body = _json_body(seen)
        return None if parsed and body == error else "another body"

    return Expect(f"a failure status with {json.dumps(error)}", check)


def bridge_error(via: str, *, bridge_may_be_absent: bool = False) -> Expect:
    """The bridge itself turned the call away: a refusal, an unknown command, a bad
    argument. Through __KRT__ the promise rejects with a string that is no command's
    error code; through fetch the answer has a failure status and such a string as its
    JSON body, or, when the engine withholds the answer from the page, the fetch fails."""

    def check(seen: Any) -> str | None:
        outcome = _outcome(seen)
        if via == "invoke":
            if outcome == "no bridge" and bridge_may_be_absent:
                return None
            if outcome != "rejected":
                return "not rejected"
            error = seen.get("error")
        else:
            if outcome == "network error":
                return None
            if outcome != "answered":
                return "no answer"
            if 200 <= seen.get("status", 0) < 300:
                return "a success status"
            parsed, error = _json_body(seen)
            if not parsed:
                return "the body is not JSON"
        if not isinstance(error, str) or not error:
            return "the error is not a text"
        if is_command_error(error):
            return "the error is a command's own code: the command ran"
        return None

    return Expect("the bridge's own error", check)


def problems(expectations: dict[str, Expect], seen: dict[str, Any]) -> list[str]:
    """Every cell of `expectations` that `seen` does not meet, named."""
    found = []
    for name, expect in expectations.items():
        if name not in seen:
            found.append(f"{name}: not reported")
            continue
        problem = expect.problem(seen[name])
        if problem is not None:
            found.append(f"{name}: {problem}")
    return found
