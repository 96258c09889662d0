"""What "__system.php" holds for the application's data folder (pkvok --data):
a sixth assignment after the five, converted inside the same block."""
from conftest import SYSTEM_VARS_CONVERSION

DATA_CONVERSION = (b"\t\tif (isset($VOK_DATA)) $VOK_DATA = sapi_windows_cp_conv("
                   b"sapi_windows_cp_get('ansi'), sapi_windows_cp_get(), $VOK_DATA);\r\n")
# The cached mode's file takes it from the environment, only where it is set.
DATA_READ = (b'\tif (isset($_SERVER["VOK_DATA"])) $VOK_DATA = $_SERVER["VOK_DATA"];\r\n'
             b'\telseif (getenv("VOK_DATA") !== false) $VOK_DATA = getenv("VOK_DATA");\r\n')
_CLOSING = b"\t}\r\n"
CONVERSION_WITH_DATA = SYSTEM_VARS_CONVERSION[:-len(_CLOSING)] + DATA_CONVERSION + _CLOSING
