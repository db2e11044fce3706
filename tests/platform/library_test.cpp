#include "platform/library.h"

#include <gtest/gtest.h>

using kestel::Library;

TEST(Library, LoadsByPathAndLooksUpSymbolsByName) {
  std::string error;
  Library lib = Library::load(TEST_SYMBOL_LIB, &error);
  ASSERT_TRUE(lib) << error;
  auto answer = lib.function<int (*)()>("answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // A library lacking the symbol gives null, not a failure of the library.
  EXPECT_EQ(lib.symbol("IsPicture"), nullptr);
  EXPECT_EQ(lib.symbol(nullptr), nullptr);
  lib.unload();
  EXPECT_FALSE(lib);
  EXPECT_EQ(lib.symbol("answer"), nullptr);
}

TEST(Library, FailureToLoadIsReported) {
  std::string error;
  EXPECT_FALSE(Library::load("/no/such/library.so", &error));
  EXPECT_FALSE(error.empty());
  // A bare name is a file in the current directory, never a system library.
  EXPECT_FALSE(Library::load("libc.so.6"));
}

TEST(Library, SearchedNameIsFoundWhereTheLoaderLooks) {
#ifdef _WIN32
  const std::string system_library = "kernel32.dll", symbol = "lstrlenA";
#else
  const std::string system_library = "libc.so.6", symbol = "strlen";
#endif
  Library libc = Library::load_searched(system_library);
  ASSERT_TRUE(libc);
  EXPECT_NE(libc.symbol(symbol.c_str()), nullptr);
#ifdef _WIN32
  EXPECT_EQ(libc.file_path().substr(1, 2), ":\\") << libc.file_path();
#else
  EXPECT_EQ(libc.file_path().front(), '/') << libc.file_path();
#endif
  // A path is no name to search for.
  std::string error;
  EXPECT_FALSE(Library::load_searched("./" + system_library, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Library().file_path(), "");
}

TEST(Library, SuffixIsThePlatformOne) {
#ifdef _WIN32
  EXPECT_STREQ(kestel::library_suffix(), ".dll");
#else
  EXPECT_STREQ(kestel::library_suffix(), ".so");
#endif
}
