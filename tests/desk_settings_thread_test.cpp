// The port scan writes "Quenda.ini" on the polling thread while the
// configuration page saves on the UI thread: neither write may lose the
// other's keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "WorkFolder.h"
#include "iniunit.h"
#include "uPublic.h"

using namespace porvan;

TEST(DeskSettingsThreads, PortScanAndSettingsSaveKeepEachOthersKeys) {
    znt::test::WorkFolder work;
    ::setenv(kProgramFolderEnv, work.path().c_str(), 1);
    constexpr int kRounds = 100;
    {
        std::thread scan([] {
            for (int i = 1; i <= kRounds; ++i) IniStruct().IniStructSavePort(1000 + i);
        });
        IniStruct settings;
        for (int i = 1; i <= kRounds; ++i) settings.IniStructSave(i % 2 == 0, true, false, std::to_string(i));
        scan.join();
    }
    IniStruct settings;
    settings.IniStructLoad();
    settings.IniStructLoadPort();
    EXPECT_EQ(settings.PortNum, 1000 + kRounds);
    EXPECT_EQ(settings.e_CycTime, std::to_string(kRounds));
    EXPECT_TRUE(settings.SaveReadInfo);
    EXPECT_TRUE(settings.RemainMsg);
    EXPECT_FALSE(settings.CycRead);
    ::unsetenv(kProgramFolderEnv);
}
