#pragma once

/// Makes a write to a closed pipe or socket fail with an error instead of
/// ending the process: a web server that hangs up while the page is being
/// written must not kill the program before the session is closed.
void IgnoreBrokenPipe();
