/*
 * Tests the registry emulation, which keeps each root key's store as an .ini file in a folder set
 * with SetRegistryFolder or, when that is empty, named by TK_REGISTRY_DIR. Before each test the
 * fixture points the folder into the test's scratch directory, and after it clears the setting.
 * The cases cover key and value names that ignore case, typed reads that throw on a missing value
 * or a value of the wrong type, and read-only opens. They also cover relative and absolute key
 * paths, deletion, and a store file that exists but cannot be read.
 */
#include "platform/os/Registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/TestSupport.h"

namespace {

using os::TRegistry;
using tk::test::ScratchDir;

class RegistryTest : public ::testing::Test {
 protected:
  // Each test's stores live under its own scratch directory.
  void SetUp() override { os::SetRegistryFolder((dir_ / "reg").string()); }
  // An empty folder hands the choice back to the environment, which the last test relies on.
  void TearDown() override { os::SetRegistryFolder(""); }
  ScratchDir dir_;
};

TEST_F(RegistryTest, WriteThenReadAcrossObjectsIgnoringCase) {
  // The escaped bytes are repeated unchanged in the reopened path, while the ASCII letters around
  // them change case.
  const std::string key = "SOFTWARE\\Quenlab\\Lumora\xE3\x83\x95\\16.0";
  {
    TRegistry r;
    r.SetRootKey(os::HKEY_LOCAL_MACHINE);
    // Without create, opening fails while the key is absent, so only the second call makes it.
    EXPECT_FALSE(r.OpenKey(key, false));
    ASSERT_TRUE(r.OpenKey(key, true));
    r.WriteString("FullPath", "  /opt/lumora/Lumora_Filing.exe ");
    r.WriteInteger("Count", -12);
    // An empty value name stands for the key's default value.
    r.WriteString("", "default");
  }
  // A second object must read what the first one wrote, so the writes reach the store by the time
  // the first object is destroyed.
  TRegistry r;
  r.SetRootKey(os::HKEY_LOCAL_MACHINE);
  // Leading and trailing backslashes are accepted, and every name matches whatever its case.
  ASSERT_TRUE(r.OpenKeyReadOnly("\\software\\QUENLAB\\lumora\xE3\x83\x95\\16.0\\"));
  EXPECT_EQ(r.ReadString("fullpath"), "  /opt/lumora/Lumora_Filing.exe ");
  EXPECT_EQ(r.ReadInteger("COUNT"), -12);
  EXPECT_EQ(r.ReadString(""), "default");
  EXPECT_TRUE(r.ValueExists("FullPath"));
  EXPECT_FALSE(r.ValueExists("Other"));
  // A missing value reads as an empty string, but ReadInteger on it throws, and each typed read
  // also throws on a value of the other type.
  EXPECT_EQ(r.ReadString("Other"), "");
  EXPECT_THROW(r.ReadInteger("Other"), os::ERegistryException);
  EXPECT_THROW(r.ReadInteger("FullPath"), os::ERegistryException);
  EXPECT_THROW(r.ReadString("Count"), os::ERegistryException);
  EXPECT_THROW(r.WriteString("x", "y"), os::ERegistryException);  // read-only
  // The other root is another store.
  TRegistry cu;
  // cu keeps the default root, so the key written under HKEY_LOCAL_MACHINE is not found there.
  EXPECT_FALSE(cu.KeyExists(key));
  EXPECT_TRUE(rtl::FileExists((dir_ / "reg/HKEY_LOCAL_MACHINE.ini").string()));
}

// A store that is there but cannot be read is an error for every read, not
// a store without keys; a missing one has none.
TEST_F(RegistryTest, AStoreThatCannotBeReadIsAnError) {
  TRegistry r;
  r.SetRootKey(os::HKEY_LOCAL_MACHINE);
  // With no store file, the key simply does not exist; once a directory stands in the file's
  // place, every access throws.
  EXPECT_FALSE(r.OpenKeyReadOnly("SOFTWARE\\Quenlab"));
  std::filesystem::create_directories(dir_ / "reg" / "HKEY_LOCAL_MACHINE.ini");
  EXPECT_THROW(r.OpenKeyReadOnly("SOFTWARE\\Quenlab"), os::ERegistryException);
  EXPECT_THROW(r.KeyExists("SOFTWARE"), os::ERegistryException);
  rtl::TStringList names;
  EXPECT_THROW(r.GetKeyNames(names), os::ERegistryException);
  // The store's file and why it failed pass through as data.
  try {
    r.KeyExists("SOFTWARE");
  } catch (const os::ERegistryException& e) {
    // EISDIR comes from the directory standing where the .ini file should be.
    EXPECT_EQ(e.ErrorCode, EISDIR);
    EXPECT_EQ(e.File, (dir_ / "reg/HKEY_LOCAL_MACHINE.ini").string());
    EXPECT_TRUE(e.MessageNamesFile);
  }
}

TEST_F(RegistryTest, KeysRelativePathsSubkeysAndDeletion) {
  TRegistry r;
  // No root is set here, so the default root is used, and the first path is taken from that root.
  ASSERT_TRUE(r.OpenKey("Software\\A", true));
  EXPECT_EQ(r.CurrentPath(), "Software\\A");
  ASSERT_TRUE(r.OpenKey("B\\C", true));  // relative to the open key
  EXPECT_EQ(r.CurrentPath(), "Software\\A\\B\\C");
  r.WriteString("v", "1");
  EXPECT_TRUE(r.KeyExists("\\Software\\A\\B"));  // a parent exists through its child
  EXPECT_TRUE(r.CreateKey("\\Software\\A\\D"));
  ASSERT_TRUE(r.OpenKey("\\Software\\A", false));
  rtl::TStringList names;
  r.GetKeyNames(names);
  // Subkey names come back as B, from the write under B\\C, then D, from CreateKey.
  EXPECT_EQ(names.CommaText(), "B,D");
  r.WriteString("one", "1");
  r.WriteInteger("two", 2);
  r.GetValueNames(names);
  EXPECT_EQ(names.CommaText(), "one,two");
  // Deleting a value ignores case, and the second attempt reports that the value is already gone.
  EXPECT_TRUE(r.DeleteValue("ONE"));
  EXPECT_FALSE(r.DeleteValue("one"));
  // Deleting B removes its subkey C with it, while the sibling D stays.
  EXPECT_TRUE(r.DeleteKey("\\Software\\A\\B"));
  EXPECT_FALSE(r.KeyExists("\\Software\\A\\B\\C"));
  EXPECT_TRUE(r.KeyExists("\\Software\\A\\D"));
  EXPECT_FALSE(r.DeleteKey("\\Software\\None"));
  // A value holding a newline is refused with an exception.
  EXPECT_THROW(r.WriteString("bad", "two\nlines"), os::ERegistryException);
  r.CloseKey();
  // After CloseKey no key is open, so writes throw and lookups find nothing.
  EXPECT_THROW(r.WriteString("x", "y"), os::ERegistryException);
  EXPECT_FALSE(r.ValueExists("two"));
}

TEST_F(RegistryTest, TheFolderComesFromTheEnvironmentForChildProcesses) {
  os::SetRegistryFolder("");
  {
    const tk::test::EnvVar folder("TK_REGISTRY_DIR", "/tmp/somewhere/reg");
    // With no folder set, TK_REGISTRY_DIR names it, so child processes share the parent's stores.
    EXPECT_EQ(os::RegistryFolder(), "/tmp/somewhere/reg");
  }
  const tk::test::EnvVar none("TK_REGISTRY_DIR", nullptr);
  // Without the variable, the folder falls back to one whose last component is registry.
  EXPECT_EQ(rtl::ExtractFileName(os::RegistryFolder()), "registry");
}

}  // namespace
