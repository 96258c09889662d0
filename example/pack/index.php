<?php
# standin: describe
// A small command-line application: it greets, lists its arguments and
// tells where it runs. The line above is for the test stand-in interpreter
// and is a plain comment to PHP.
require __DIR__ . '/__system.php';

echo "Hello from a packed PHP application\n";
foreach (array_slice($argv, 1) as $i => $arg) {
    echo "argument " . ($i + 1) . ": [$arg]\n";
}
echo "running from:   " . __DIR__ . "\n";
echo "started in:     $VOK_CURRENT\n";
echo "executable:     $VOK_SELF\n";
echo "temporary dir:  $VOK_TEMP\n";
echo "include path:   " . get_include_path() . "\n";
