/*
 * The program's entry point, which hands control straight to app_main.
 */
#include "shell/entry.h"

int wmain() {
    app_main();
}
