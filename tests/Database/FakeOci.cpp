extern "C" int FakeOciPlaceholder() { return 0; }
