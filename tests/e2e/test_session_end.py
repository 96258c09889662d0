"""A console a.exe at a session's end: a logoff in a user's session and a
shutdown give PHP the time Windows gives a session's programs
(SPI_GETWAITTOKILLTIMEOUT, 5 s where the system does not answer it, as
Wine's does not) less the 2 s the removal keeps, not a service's 20 s.
Wine sends no such events itself: tests/tools/ctrl_event.cc sends them as
the console host does."""
import pytest

from conftest import winpath
from test_lifecycle import CTRL_LOGOFF, CTRL_SHUTDOWN, Place, send, wait_for


@pytest.fixture
def place(tmp_path) -> Place:
    return Place(tmp_path)


@pytest.mark.parametrize("event", [CTRL_LOGOFF, CTRL_SHUTDOWN], ids=["logoff", "shutdown"])
def test_an_application_that_outstays_the_session_is_ended_in_time(place, event):
    """The application's handler never returns: the stub ends it after about
    3 s and has removed everything when its own handler returns."""
    exe = place.exe("stall\nsleep 60000\n")
    run = place.start(exe)
    wait_for(place.php())
    replies = send(event, winpath(exe), place.php())
    run.finish()
    assert replies[winpath(exe)] is not None, replies
    assert 2500 <= replies[winpath(exe)] < 5000, replies
    assert place.left() == []
