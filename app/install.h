// The installation run: opens the module's own archive and processes it.
#pragma once

void runInstallation();
