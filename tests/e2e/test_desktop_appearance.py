"""The desktop's look on the program's pages: the colour scheme, which follows the desktop
portal's setting live, on server pages and on the setup page, and the desktop's text size."""

from __future__ import annotations

from typing import Callable

import pytest

from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from fake_portal import FakePortal
from krt_process import KrtProcess
from pages import page
from program_pages import (DARK_BACKGROUND, LIGHT_BACKGROUND, field_of, field_text_for,
                           keep_picture, open_setup_page, wait_for_setup_page)
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]


# -- the colour scheme ---------------------------------------------------------------------

# Reports the page's colour-scheme preference when it loads and at every change.
SCHEME_SCRIPT = """
const query = matchMedia("(prefers-color-scheme: dark)");
let sequence = 0;
const tell = () => krtTest.report({context: "scheme", sequence: sequence++, dark: query.matches});
query.addEventListener("change", tell);
tell();
"""


def test_pages_follow_the_desktop_color_scheme_live(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/", page("KRT test colour scheme", SCHEME_SCRIPT, server.url("/report")))
    last = [-1]

    def wait_for_scheme(dark: bool) -> None:
        def matches(report: object) -> bool:
            return (
                isinstance(report, dict)
                and report.get("context") == "scheme"
                and report["sequence"] > last[0]
                and report["dark"] is dark
            )

        found = server.wait_for_report(matches, PAGE_TIMEOUT)
        last[0] = found["sequence"]

    with FakePortal(color_scheme=1) as portal:
        launch_krt(server)
        wait_for_scheme(dark=True)

        portal.set_color_scheme(0)
        wait_for_scheme(dark=False)

        portal.set_color_scheme(1)
        wait_for_scheme(dark=True)


def test_without_a_portal_pages_are_light(
    launch_krt: Launch, server: StandInServer
) -> None:
    server.add_page("/", page("KRT test colour scheme", SCHEME_SCRIPT, server.url("/report")))
    launch_krt(server)
    first = server.wait_for_report(lambda r: r.get("context") == "scheme", PAGE_TIMEOUT)
    assert first["dark"] is False


@pytest.mark.parametrize(
    "color_scheme, background",
    [(1, DARK_BACKGROUND), (0, LIGHT_BACKGROUND), (2, LIGHT_BACKGROUND)],
    ids=["prefer-dark", "no-preference", "prefer-light"],
)
def test_the_setup_page_follows_the_desktop_color_scheme(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, color_scheme: int,
    background: str,
) -> None:
    with FakePortal(color_scheme):
        app, _ = open_setup_page(launch_krt, server)
        keep_picture(app, desktop, f"setup-page-color-scheme-{color_scheme}.png", background)


def test_the_programs_own_pages_follow_the_desktops_text_size(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    app, elements = open_setup_page(launch_krt, server)
    field = field_of(elements)
    assert field is not None
    normal = field.height
    app.close()

    # The desktop's text at 150 %.
    desktop.extra_variables["GDK_DPI_SCALE"] = "1.5"
    app = launch_krt(server)
    larger = field_of(wait_for_setup_page(app, field_text_for(server.origin)))
    assert larger is not None
    assert abs(larger.height / normal - 1.5) < 0.1, (normal, larger.height)
