/*
 * Starts the program by handing control straight to app_main.
 */
#include "entry.h"

int wmain() {
    app_main();
}
