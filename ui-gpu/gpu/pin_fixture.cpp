// A library of nothing but one function, which the pinning test loads and
// unloads (in copies under names of their own) while libraries are pinned.

extern "C" __attribute__((visibility("default"))) int ledgra_pin_fixture() {
    return 7;
}
