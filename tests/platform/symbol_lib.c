/* Stays exported from a shared library even when symbols are hidden by default. */
__attribute__((visibility("default"))) int answer(void) { return 42; }
