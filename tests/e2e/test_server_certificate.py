"""A server with a certificate of its own, as organisations that run KRT themselves have: the
failure page shows the certificate, the user trusts it through the program's own dialog with a
real click, later starts load without a question and the update check reaches the server with
the same certificate; a changed certificate is refused with a warning, and forgetting on the
setup page brings the question back; a certificate that is wrong in any other way, another
site's or a frame's, is never offered for trust. The certificates are made by openssl for each test."""

from __future__ import annotations

import json
import os
import stat
import subprocess
from pathlib import Path
from typing import Callable, Iterator
from urllib.parse import urlsplit

import pytest

from accessibility import (Element, message_dialog, named, texts_of, wait_for_elements,
                           wait_for_shown_page)
from conftest import PAGE_TIMEOUT, REPO, server_file_for
from desktop_env import DesktopEnv
from desktop_input import click_element, give_input, press_button, press_keys
from dialogs import DIALOG_TIMEOUT, wait_for_dialog, wait_for_dialog_gone
from krt_process import KrtProcess
from pages import SENTINEL_URL, page, reporting_page
from polling import wait_until
from program_pages import (FAILURE_BUTTONS, FAILURE_TEXTS, LOCALES, SETUP_PAGE,
                           TEXTS as SETUP_TEXTS, buttons_of, failure_query, keep_picture,
                           wait_for_setup_page)
from servers import InterceptingProxy, SwappableTlsServer
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

MAKE_CERTIFICATE = REPO / "tests" / "data" / "certificates" / "make_certificate.sh"
BOTH_NAMES = "DNS:localhost,IP:127.0.0.1"

FORGET = "Forget the trusted certificate"
CONNECT = SETUP_TEXTS["en"]["connect"]
FORGOTTEN = "Forgotten. KRT asks about the certificate again the next time it starts."


@pytest.fixture
def certificates(tmp_path: Path) -> Callable[..., tuple[Path, Path]]:
    """Makes a self-signed certificate: `make(name, names[, start, end])` gives its PEM file
    and its key."""
    directory = tmp_path / "certificates"
    directory.mkdir()

    def make(name: str, names: str = BOTH_NAMES, *validity: str) -> tuple[Path, Path]:
        subprocess.run(["sh", str(MAKE_CERTIFICATE), str(directory), name, names, *validity],
                       check=True)
        return directory / f"{name}.pem", directory / f"{name}.key"

    return make


@pytest.fixture
def tls_servers() -> Iterator[list[SwappableTlsServer]]:
    started: list[SwappableTlsServer] = []
    yield started
    for server in started:
        server.stop()


def fingerprint(certificate: Path) -> str:
    """The SHA-256 fingerprint as openssl writes it: upper-case hex pairs joined by ":"."""
    out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                          str(certificate)], check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1]


def in_two_lines(sha256: str) -> str:
    return sha256[:47] + "\n" + sha256[48:]


def shows_fingerprint(texts: list[str], sha256: str) -> bool:
    """Whether the page shows the fingerprint in its two lines, which the accessibility bus
    reads with a space where the line breaks."""
    return any(sha256[:47] + " " + sha256[48:] in text for text in texts)


def all_texts(elements: list[Element]) -> list[str]:
    return [e.text for e in elements if e.text] + [e.name for e in elements if e.name]


def wait_for_certificate_page(app: KrtProcess, language: str, title: str,
                              buttons: list[str]) -> list[Element]:
    """The failure page titled `title` once the certificate's details are shown, with exactly
    `buttons`."""
    heading = FAILURE_TEXTS[language]["certificate"]
    return wait_for_elements(
        app.pid,
        lambda elements: title in texts_of(elements, "heading")
        and heading in texts_of(elements, "heading")
        and buttons_of(elements) == buttons,
        PAGE_TIMEOUT,
        f"the failure page titled {title!r} with the certificate and the buttons {buttons!r}",
    )


def trusted_file(desktop: DesktopEnv, origin: str) -> Path:
    """The file that keeps the certificate trusted for `origin`."""
    return desktop.server_config_dir(origin) / "trusted_certificate.json"


def kept_certificates(desktop: DesktopEnv) -> list[Path]:
    """The files of every trusted certificate kept, one in each server's directory that has
    one, and one where earlier versions kept theirs."""
    return sorted([*desktop.app_config_dir.glob("servers/*/trusted_certificate.json"),
                   *desktop.app_config_dir.glob("trusted_certificate.json")])


def keep_trusted(desktop: DesktopEnv, origin: str, certificate: Path) -> None:
    """The certificate as trusted for `origin` in an earlier run."""
    trusted_file(desktop, origin).parent.mkdir(parents=True, exist_ok=True)
    trusted_file(desktop, origin).write_text(json.dumps({"origin": origin,
                                                         "certificate": certificate.read_text()}))
    trusted_file(desktop, origin).chmod(0o600)


@pytest.mark.parametrize("language,host", [("en", "localhost"), ("de", "127.0.0.1")])
def test_a_self_signed_certificate_is_trusted_once_knowingly(
    launch_krt: Launch, desktop: DesktopEnv, certificates, tls_servers, language: str, host: str
) -> None:
    certificate, key = certificates("first")
    server = SwappableTlsServer(certificate, key)
    tls_servers.append(server)
    origin = server.origin(host)
    shown_server = f"{host}:{server.port}"
    texts = FAILURE_TEXTS[language]
    desktop.extra_variables.update(LOCALES[language])
    desktop.write_server_file(server_file_for(origin))

    app = launch_krt()

    query = failure_query(app, language)
    assert (query["about"], query["kind"], query["certificate"], query["page"]) == (
        "server", "not-loaded", "unknown-issuer", origin + "/")
    retry, choose = FAILURE_BUTTONS[language]
    trust = texts["trust"].format(server=shown_server)
    elements = wait_for_certificate_page(app, language, texts["unknown-issuer"],
                                         [retry, trust, choose])
    keep_picture(app, desktop, f"certificate-unknown-issuer-{language}.png")
    shown = all_texts(elements)
    sha256 = fingerprint(certificate)
    assert shows_fingerprint(shown, sha256), shown
    assert any("CN=first" in text for text in shown), shown
    assert kept_certificates(desktop) == []

    click_element(app.main_window, named(elements, "push button", trust))
    question = texts["question"].format(server=shown_server)
    dialog = wait_for_dialog(app, trust_question(app, question))
    assert in_two_lines(sha256) in dialog.texts[0]
    press_button(dialog, texts["trust button"])
    wait_for_dialog_gone(app, dialog)

    assert wait_for_shown_page(app.pid, origin + "/", PAGE_TIMEOUT).uri == origin + "/"
    assert "/" in server.paths()
    kept = trusted_file(desktop, origin)
    assert stat.S_IMODE(kept.stat().st_mode) == 0o600
    record = json.loads(kept.read_text())
    assert record["origin"] == origin
    assert record["certificate"].strip() == certificate.read_text().strip()
    app.close()

    # A later start loads the page without a question, and the update check, which trusts
    # only the kept certificate for this server, reaches it.
    server.forget_requests()
    app = launch_krt()
    assert wait_for_shown_page(app.pid, origin + "/", PAGE_TIMEOUT).uri == origin + "/"
    wait_until(lambda: SwappableTlsServer.FEED_PATH in server.paths(), DIALOG_TIMEOUT,
               "the update check to reach the server")


def trust_question(app: KrtProcess, question: str) -> str:
    """The whole message of the trust dialog once it is shown: `question`, then the text that
    shows the fingerprint."""

    def found() -> str | None:
        shown = message_dialog(app.pid)
        if shown is None:
            return None
        return next((t for t in shown[0] if t.startswith(question + "\n\n")), None)

    return wait_until(found, PAGE_TIMEOUT, f"a dialog asking {question!r}")


def test_a_changed_certificate_is_refused_and_forgetting_it_asks_again(
    launch_krt: Launch, desktop: DesktopEnv, certificates, tls_servers
) -> None:
    first, first_key = certificates("first")
    second, second_key = certificates("second")
    server = SwappableTlsServer(first, first_key)
    tls_servers.append(server)
    origin = server.origin("localhost")
    desktop.write_server_file(server_file_for(origin))
    keep_trusted(desktop, origin, first)

    app = launch_krt()
    assert wait_for_shown_page(app.pid, origin + "/", PAGE_TIMEOUT).uri == origin + "/"
    app.close()

    server.use(second, second_key)
    app = launch_krt()
    query = failure_query(app, "en")
    assert query["certificate"] == "changed"
    retry, choose = FAILURE_BUTTONS["en"]
    elements = wait_for_certificate_page(app, "en", FAILURE_TEXTS["en"]["changed"], [retry, choose])
    shown = all_texts(elements)
    assert FAILURE_TEXTS["en"]["trusted fingerprint"] in shown, shown
    assert shows_fingerprint(shown, fingerprint(first)), shown
    assert shows_fingerprint(shown, fingerprint(second)), shown
    assert json.loads(trusted_file(desktop, origin).read_text())["certificate"] == first.read_text()

    keep_picture(app, desktop, "certificate-changed.png")
    # On to the setup page, where the trusted certificate is forgotten.
    click_element(app.main_window, named(elements, "push button", choose))
    elements = wait_for_setup_page(app, f"localhost:{server.port}")
    elements = wait_for_elements(app.pid, lambda e: FORGET in buttons_of(e), PAGE_TIMEOUT,
                                 "the setup page's forget button")
    click_element(app.main_window, named(elements, "push button", FORGET))
    wait_for_elements(app.pid, lambda e: FORGOTTEN in all_texts(e), PAGE_TIMEOUT,
                      "the setup page saying the certificate is forgotten")
    assert kept_certificates(desktop) == []
    app.close()

    # The next start asks again, about the certificate the server presents now.
    app = launch_krt()
    assert failure_query(app, "en")["certificate"] == "unknown-issuer"
    trust = FAILURE_TEXTS["en"]["trust"].format(server=f"localhost:{server.port}")
    elements = wait_for_certificate_page(app, "en", FAILURE_TEXTS["en"]["unknown-issuer"],
                                         [retry, trust, choose])
    assert shows_fingerprint(all_texts(elements), fingerprint(second))


@pytest.mark.parametrize("verdict,language", [("expired", "en"), ("wrong-host", "de")])
def test_a_certificate_wrong_in_another_way_is_never_offered_for_trust(
    launch_krt: Launch, desktop: DesktopEnv, certificates, tls_servers, verdict: str,
    language: str,
) -> None:
    if verdict == "expired":
        certificate, key = certificates("old", BOTH_NAMES, "20200101000000Z", "20200201000000Z")
    else:
        certificate, key = certificates("elsewhere", "DNS:krt.example.org")
    server = SwappableTlsServer(certificate, key)
    tls_servers.append(server)
    origin = server.origin("localhost")
    desktop.extra_variables.update(LOCALES[language])
    desktop.write_server_file(server_file_for(origin))

    app = launch_krt()

    assert failure_query(app, language)["certificate"] == verdict
    retry, choose = FAILURE_BUTTONS[language]
    elements = wait_for_certificate_page(app, language, FAILURE_TEXTS[language][verdict], [retry, choose])
    assert shows_fingerprint(all_texts(elements), fingerprint(certificate))
    assert kept_certificates(desktop) == []


def test_another_sites_certificate_is_never_offered_for_trust(
    launch_krt: Launch, server: StandInServer, certificates, tls_servers
) -> None:
    certificate, key = certificates("other-site")
    other = SwappableTlsServer(certificate, key)
    tls_servers.append(other)
    elsewhere = other.origin("localhost") + "/"
    server.add_page("/", reporting_page("home", server.url("/report"), go_to=elsewhere))

    app = launch_krt(server)

    query = failure_query(app, "en")
    assert (query["about"], query["certificate"], query["page"]) == (
        "site", "unknown-issuer", elsewhere)
    retry, _ = FAILURE_BUTTONS["en"]
    elements = wait_for_elements(
        app.pid,
        lambda e: FAILURE_TEXTS["en"]["site certificate"] in texts_of(e, "heading")
        and buttons_of(e) == [retry, FAILURE_TEXTS["en"]["back"]],
        PAGE_TIMEOUT,
        "the failure page about the other site",
    )
    assert FAILURE_TEXTS["en"]["certificate"] not in texts_of(elements, "heading")


def test_a_frame_refused_for_its_certificate_leaves_the_servers_page_alone(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, certificates, tls_servers
) -> None:
    certificate, key = certificates("framed")
    framed = SwappableTlsServer(certificate, key)
    tls_servers.append(framed)
    # The page waits for the test's word, a key press (the frame cannot tell it that the frame
    # was refused), then opens the sentinel: a call that only a page still running can make.
    script = """
(async () => {
  addEventListener("pagehide", () => krtTest.report({context: "framing", pagehide: true}));
  const frame = document.createElement("iframe");
  frame.src = %s;
  document.body.appendChild(frame);
  await krtTest.report({context: "framing", framed: true});
  await krtTest.afterInput("sentinel");
  const sentinel = await krtTest.invoke("open_url", {url: %s});
  await krtTest.report({context: "framing", frameRefused: true, sentinel});
})();
""" % (json.dumps(framed.origin("localhost") + "/"), json.dumps(SENTINEL_URL))
    server.add_page("/", page("KRT test framing", script, server.url("/report")))

    app = launch_krt(server)

    server.wait_for_report(lambda r: r.get("framed"), PAGE_TIMEOUT)
    wait_until(lambda: framed.failed_connections() > 0, PAGE_TIMEOUT,
               "the web view to refuse the frame's certificate")
    assert app.main_window is not None
    give_input(app.main_window, server, "sentinel", PAGE_TIMEOUT)
    seen = server.wait_for_report(lambda r: r.get("frameRefused"), PAGE_TIMEOUT)
    assert seen["sentinel"] == {"outcome": "resolved", "value": None}
    desktop.wait_for_opened(SENTINEL_URL)
    # The page that ran the sentinel is still the window's: no failure page, no question.
    assert wait_for_shown_page(app.pid, server.origin, PAGE_TIMEOUT).uri == server.origin + "/"
    assert [r for r in server.reports if r.get("pagehide")] == []
    assert framed.paths() == []
    assert message_dialog(app.pid) is None
    assert kept_certificates(desktop) == []


@pytest.mark.parametrize("language", ["en", "de"])
def test_a_network_impersonating_the_built_in_server_is_never_offered_trust(
    launch_krt: Launch, desktop: DesktopEnv, default_server: str, certificates, tls_servers,
    language: str,
) -> None:
    built_in = urlsplit(default_server)
    # The network in the middle answers for the built-in server with a certificate of its own
    # that bears the right name.
    certificate, key = certificates("impostor", f"DNS:{built_in.hostname}")
    impostor = SwappableTlsServer(certificate, key)
    tls_servers.append(impostor)
    proxy = InterceptingProxy(impostor.port)
    desktop.extra_variables["https_proxy"] = proxy.origin
    desktop.extra_variables.update(LOCALES[language])
    try:
        app = launch_krt()

        query = failure_query(app, language)
        assert (query["about"], query["certificate"], query["page"]) == (
            "server", "not-private", default_server.rstrip("/") + "/")
        retry, choose = FAILURE_BUTTONS[language]
        elements = wait_for_certificate_page(app, language, FAILURE_TEXTS[language]["not-private"],
                                             [retry, choose])
        keep_picture(app, desktop, f"certificate-not-private-{language}.png")
        assert shows_fingerprint(all_texts(elements), fingerprint(certificate))
        assert any(built_in.hostname in asked for asked in proxy.asked), proxy.asked
        assert kept_certificates(desktop) == []
    finally:
        proxy.stop()


# -- a certificate the system trusts -----------------------------------------------------------

needs_root = pytest.mark.skipif(
    os.geteuid() != 0,
    reason="giving the program authorities of the test's own takes a mount namespace, which "
           "only root may make")


@pytest.fixture
def public_certificate(tmp_path: Path) -> tuple[Path, Path, Path]:
    """An authority of the test's own and a server certificate it signed for localhost: the
    authority's bundle, the certificate and its key. The program trusts the authority as the
    system's once `desktop.system_authorities` names the bundle."""
    directory = tmp_path / "authority"
    directory.mkdir()

    def openssl(*args: str) -> None:
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=directory)

    (directory / "server.ext").write_text(
        "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-noenc", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/O=KRT test/CN=KRT test public authority")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-noenc", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/O=KRT test/CN=public")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return directory / "ca.pem", directory / "server.pem", directory / "server.key"


def chosen_with_the_tests_authorities(desktop: DesktopEnv, tls_servers: list[SwappableTlsServer],
                                      authorities: Path, certificate: Path,
                                      key: Path) -> tuple[SwappableTlsServer, str]:
    """A server presenting `certificate`, chosen in server.json, with the program trusting the
    test's `authorities` as the system's: the server and its origin."""
    server = SwappableTlsServer(certificate, key)
    tls_servers.append(server)
    origin = server.origin("localhost")
    desktop.system_authorities = authorities
    desktop.write_server_file(server_file_for(origin))
    return server, origin


def publicly_trusted(desktop: DesktopEnv) -> list[str]:
    try:
        return json.loads((desktop.app_config_dir / "publicly_trusted_servers.json")
                          .read_text())["origins"]
    except FileNotFoundError:
        return []


@needs_root
def test_a_server_seen_with_a_public_certificate_is_never_offered_one_of_its_own(
    launch_krt: Launch, desktop: DesktopEnv, certificates, tls_servers, public_certificate
) -> None:
    authorities, public, public_key = public_certificate
    server, origin = chosen_with_the_tests_authorities(desktop, tls_servers, authorities, public,
                                                       public_key)

    app = launch_krt()
    assert wait_for_shown_page(app.pid, origin + "/", PAGE_TIMEOUT).uri == origin + "/"
    wait_until(lambda: publicly_trusted(desktop) == [origin], PAGE_TIMEOUT,
               "the server to be remembered as publicly trusted")
    app.close()

    # Later, somewhere in the middle, a certificate of its own for the same name.
    impostor, impostor_key = certificates("impostor")
    server.use(impostor, impostor_key)
    app = launch_krt()
    assert failure_query(app, "en")["certificate"] == "changed"
    retry, choose = FAILURE_BUTTONS["en"]
    elements = wait_for_certificate_page(app, "en", FAILURE_TEXTS["en"]["changed"], [retry, choose])
    assert shows_fingerprint(all_texts(elements), fingerprint(impostor))
    assert kept_certificates(desktop) == []

    # The setup page forgets the memory with the trust.
    click_element(app.main_window, named(elements, "push button", choose))
    wait_for_setup_page(app, f"localhost:{server.port}")
    elements = wait_for_elements(app.pid, lambda e: FORGET in buttons_of(e), PAGE_TIMEOUT,
                                 "the setup page's forget button")
    click_element(app.main_window, named(elements, "push button", FORGET))
    wait_for_elements(app.pid, lambda e: FORGOTTEN in all_texts(e), PAGE_TIMEOUT,
                      "the setup page saying the certificate is forgotten")
    assert publicly_trusted(desktop) == []
    app.close()

    app = launch_krt()
    assert failure_query(app, "en")["certificate"] == "unknown-issuer"


@needs_root
def test_a_pinned_server_that_moved_to_a_public_certificate_loses_its_pin(
    launch_krt: Launch, desktop: DesktopEnv, certificates, tls_servers, public_certificate
) -> None:
    authorities, public, public_key = public_certificate
    first, _ = certificates("first")
    _, origin = chosen_with_the_tests_authorities(desktop, tls_servers, authorities, public,
                                                  public_key)
    keep_trusted(desktop, origin, first)

    app = launch_krt()

    assert wait_for_shown_page(app.pid, origin + "/", PAGE_TIMEOUT).uri == origin + "/"
    wait_until(lambda: kept_certificates(desktop) == [] and publicly_trusted(desktop) == [origin],
               PAGE_TIMEOUT, "the pin to be dropped for the public certificate")


@needs_root
def test_an_offer_reached_again_through_the_history_after_the_server_loaded_offers_nothing(
    launch_krt: Launch, desktop: DesktopEnv, certificates, tls_servers, public_certificate
) -> None:
    authorities, public, public_key = public_certificate
    # What a network in the middle presented once, before the reader reached the real server.
    impostor, impostor_key = certificates("impostor")
    server, origin = chosen_with_the_tests_authorities(desktop, tls_servers, authorities, impostor,
                                                       impostor_key)

    app = launch_krt()
    retry, choose = FAILURE_BUTTONS["en"]
    trust = FAILURE_TEXTS["en"]["trust"].format(server=f"localhost:{server.port}")
    elements = wait_for_certificate_page(app, "en", FAILURE_TEXTS["en"]["unknown-issuer"],
                                         [retry, trust, choose])

    # The reader reaches the real server through the setup page, which leaves the failure page
    # in the window's history.
    server.use(public, public_key)
    click_element(app.main_window, named(elements, "push button", choose))
    elements = wait_for_setup_page(app, f"localhost:{server.port}")
    click_element(app.main_window, named(elements, "push button", CONNECT))
    assert wait_for_shown_page(app.pid, origin + "/", PAGE_TIMEOUT).uri == origin + "/"

    press_keys(app.main_window, "alt+Left")
    wait_for_shown_page(app.pid, SETUP_PAGE, PAGE_TIMEOUT)
    press_keys(app.main_window, "alt+Left")
    elements = wait_for_certificate_page(app, "en", FAILURE_TEXTS["en"]["unknown-issuer"],
                                         [retry, choose])
    assert trust not in buttons_of(elements)
    assert kept_certificates(desktop) == []
