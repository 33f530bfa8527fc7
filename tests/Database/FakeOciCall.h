#pragma once
// The fake Oracle client library's own inspection calls (FakeOci.cpp), from the copy of
// it that the driver loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

template <class F>
F FakeOciCall(const char* AName) {
  void* lib = dlopen(FAKE_ORACLE_HOME "/lib/libclntsh.so", RTLD_NOW);
  EXPECT_NE(lib, nullptr) << dlerror();
  return reinterpret_cast<F>(lib ? dlsym(lib, AName) : nullptr);
}
