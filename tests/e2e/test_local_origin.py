"""The program's own pages at krt://app are out of reach for web pages: a server page can
neither navigate the window there nor fetch them. Only the program itself
takes the window there (choose_server)."""

from __future__ import annotations

from typing import Callable

from accessibility import shown_page
from conftest import PAGE_TIMEOUT
from krt_process import KrtProcess
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

# Tries every way a page has to reach the local origin, reports what it saw, then asks for a
# page of its own server, which proves the window stayed with the server.
PROBE = """<!doctype html><html><body><script>
const report = (data) => fetch('/report', {method: 'POST', body: JSON.stringify(data)});
(async () => {
  const seen = {context: 'local-probe'};
  try {
    const response = await fetch('krt://app/index.html');
    seen.fetch = 'read ' + (await response.text()).length;
  } catch (error) {
    seen.fetch = 'refused';
  }
  await report(seen);
  location.href = 'krt://app/index.html';
  setTimeout(() => { location.href = '/after'; }, 1500);
})();
</script></body></html>"""

AFTER = """<!doctype html><title>after</title><script>
fetch('/report', {method: 'POST', body: JSON.stringify({context: 'after'})});
</script>"""


def test_server_pages_cannot_reach_the_local_origin(
    launch_krt: Launch, server: StandInServer
) -> None:
    server.add_page("/", PROBE)
    server.add_page("/after", AFTER)
    app = launch_krt(server)

    seen = server.wait_for_report(lambda r: r.get("context") == "local-probe", PAGE_TIMEOUT)
    assert seen["fetch"] == "refused"

    # The navigation to krt://app was refused, so the page went on to its own next page.
    server.wait_for_report(lambda r: r.get("context") == "after", PAGE_TIMEOUT)
    page = shown_page(app.pid)
    assert page is not None and page.uri == server.url("/after")
