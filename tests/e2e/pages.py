"""The pages that the stand-in server serves to the program in the end-to-end tests.

Every page carries the same small inline script, `krtTest` (probes/krt_test.js), which calls
the program's command bridge in the ways a page can (through `window.__KRT__` when the program
put it there, and through a direct `fetch` to the bridge's scheme) and reports what it saw as
JSON to a stand-in server's /report. The pages are plain HTML with inline scripts only.

The scripts that take settings are files in probes/: each says what it does and which
settings it reads from the JSON value that `probe` puts in place of its __SETTINGS__.
"""

from __future__ import annotations

import json
from pathlib import Path

PROBES = Path(__file__).resolve().parent / "probes"
SETTINGS_PLACEHOLDER = "__SETTINGS__"

BRIDGE_URL = "krtipc://bridge/"

# Opened by a page that holds the right to do so, after everything else it tested and after
# a key press of the test's (a page opens nothing without an input of the user): once the
# desktop was asked to open it, anything that an earlier call opened would have been recorded
# as well.
SENTINEL_URL = "https://example.com/sentinel"


def probe(name: str, settings: object = None) -> str:
    """The script probes/`name`.js, given `settings` as JSON when it takes any."""
    script = (PROBES / f"{name}.js").read_text()
    takes_settings = script.count(SETTINGS_PLACEHOLDER)
    if takes_settings > 1 or (settings is None) == bool(takes_settings):
        wanted = "one settings value" if takes_settings == 1 else "no settings"
        raise ValueError(f"probes/{name}.js takes {wanted}, not {settings!r}")
    return script.replace(SETTINGS_PLACEHOLDER, json.dumps(settings))


def page(title: str, script: str, report_url: str, body: str = "") -> str:
    """A complete HTML page with krtTest and `script`, both inline."""
    krt_test = probe("krt_test", {"reportUrl": report_url, "bridgeUrl": BRIDGE_URL})
    return (
        "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
        f"<title>{title}</title></head>\n<body>\n{body}\n"
        f"<script>{krt_test}</script>\n<script>{script}</script>\n</body>\n</html>\n"
    )


def going_to_page(title: str, address: str, report_url: str) -> str:
    """A page that goes on to `address` at once."""
    return page(title, probe("go_to", {"address": address}), report_url)


def reporting_page(context: str, report_url: str, go_to: str | None = None) -> str:
    """A server page that reports that it loaded as `context`, then goes on to `go_to` if
    given."""
    return page(f"KRT test {context}", probe("reporting", {"context": context, "goTo": go_to}),
                report_url)


# -- pages of the permission matrix ---------------------------------------------------------


def refused_caller_page(tag: str, report_url: str, *, tell_parent: str | None = None,
                        go_to: str | None = None) -> str:
    """A page that tries all seven commands and listening and reports; then it posts
    `tell_parent` to its parent frame, or goes on to `go_to`, if given."""
    settings = {"tag": tag, "tellParent": tell_parent, "goTo": go_to}
    return page(f"KRT test {tag}", probe("refused_caller", settings), report_url)


def frame_host_page(frame_html: str, report_url: str) -> str:
    """A server page holding one frame; when the frame says it is done, the page opens the
    sentinel address through the bridge after the test's key press ("sentinel") and reports
    the answer."""
    return page("KRT test host", probe("frame_host", {"sentinel": SENTINEL_URL}), report_url,
                body=frame_html)


def sentinel_page(report_url: str) -> str:
    """A server page that only opens the sentinel address, after the test's key press
    ("sentinel"), and reports the answer."""
    return page("KRT test sentinel", probe("sentinel", {"sentinel": SENTINEL_URL}), report_url)


def server_page_calls(report_url: str) -> str:
    """The granted server's own page: open_url and listening, the three setup commands and the
    two of the shelf it may not call, the bridge's transport rules and unknown names."""
    return page("KRT test server page", probe("server_page_calls"), report_url)


def sign_in_and_document_calls(report_url: str) -> str:
    """The granted server's own page calling sign_in_in_browser and open_document with
    arguments that each command refuses at its first check, so nothing else happens."""
    return page("KRT test sign-in and documents", probe("sign_in_and_document_calls"),
                report_url)


def choose_server_page(report_url: str) -> str:
    """A server page that calls choose_server and tells whether it was left."""
    return page("KRT test choose server", probe("choose_server"), report_url)


# -- open_url -------------------------------------------------------------------------------


def open_url_page(urls: list[str], report_url: str) -> str:
    """A server page that calls open_url with each address in turn, each after a key press of
    the test's ("url 0", "url 1", ...), then without the argument and with a number in its
    place, and reports every answer."""
    return page("KRT test open_url", probe("open_url", {"urls": urls}), report_url)


# -- new windows ----------------------------------------------------------------------------


def new_window_page(steps: list[dict[str, str]], report_url: str) -> str:
    """A server page that is one big target for clicks. Each click runs the next step:
    "open" calls window.open with the step's address, "link" is a real click on a link with
    target=_blank. The page reports every step and stays where it is."""
    return page("KRT test new windows", probe("new_windows", {"steps": steps}), report_url)
