"""Waiting for something to become true, with a deadline instead of a fixed pause."""

from __future__ import annotations

import time
from typing import Callable, TypeVar

T = TypeVar("T")

POLL_INTERVAL = 0.05


def wait_until(condition: Callable[[], T], timeout: float, what: str | Callable[[], str]) -> T:
    """Call `condition` until it returns a true value, and return that value.

    Raises TimeoutError naming `what` (a text, or a function giving the text at the time
    of failure) when the deadline passes first.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            description = what() if callable(what) else what
            raise TimeoutError(f"waited {timeout} s for {description}")
        time.sleep(POLL_INTERVAL)
