// The core's life: identity and command-line registration, live start and its
// creation errors, the configuration-mode guard, and the close sequence.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app_fixture.h"

namespace {

using namespace apptest;

TEST(Identity, VersionAndIdentityCarryTheLeadingBlank) {
    CoreFixture f;
    // The version text has at least eight characters, a leading blank and exactly three dots. The
    // ProgID and the CLSID name then carry that blank right after "Marlin_".
    ASSERT_GE(f.core->VersionText.size(), 8u);
    EXPECT_EQ(f.core->VersionText[0], ' ');
    EXPECT_EQ(std::count(f.core->VersionText.begin(), f.core->VersionText.end(), '.'), 3);
    f.core->SetServerIdentity();
    // Both getters write into this zeroed 41-byte buffer, and their results are read as C strings.
    char buf[41] = {};
    EXPECT_EQ(std::string(GetProgID(buf)), "Marlin_" + f.core->VersionText);
    EXPECT_EQ(std::string(GetClsidName(buf)), "Marlin_" + f.core->VersionText);
    uint8_t guid[16];
    GetGUID(guid);
    // These are the fixed identifier bytes GetGUID must yield. Setting up the identity shows no
    // dialog.
    const uint8_t want[16] = {0xFA, 0xD0, 0x49, 0xDD, 0x92, 0x8A, 0x3B, 0x47,
                              0x95, 0x56, 0x75, 0x30, 0x65, 0xB2, 0x2D, 0xC8};
    EXPECT_EQ(std::memcmp(guid, want, 16), 0);
    EXPECT_TRUE(f.dialogs.texts().empty());
}

TEST(Registration, RegistersAndUnregistersInAnyLetterCase) {
    CoreFixture f;
    f.UseEndpoint();
    const std::string registry = getenv("MARLIN_OPC_REGISTRY");
    using R = CAppCore::Registration;
    struct Step {
        const char *arg;
        R result;
        const char *message;  // null: nothing said
        bool recordAfter;
    };
    // The steps run in order on one fixture, so each sees the registry the earlier ones left. -r
    // creates the record, -U removes it, and the final -u fails because nothing is registered.
    // Arguments that are not a registration flag are ignored.
    const Step steps[] = {
        {"-CFG", R::NotAsked, nullptr, false},
        {"", R::NotAsked, nullptr, false},
        {"-Rx", R::NotAsked, nullptr, false},
        {"-r", R::Done, "Регистрация ОРС сервера Marlin, успешно завершена.", true},
        {"-U", R::Done, "Разрегистрация ОРС сервера Marlin, успешно завершена.", false},
        {"-u", R::Failed, "Разрегистрация ОРС сервера Marlin не выполнена: сервер не зарегистрирован.", false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.arg);
        // Cleared at each step so that only that step's message is compared.
        f.dialogs.clear();
        EXPECT_EQ(f.core->RegistrationCheck(s.arg), s.result);
        if (s.message)
            EXPECT_EQ(f.dialogs.texts(), std::vector<std::string>{s.message});
        else
            EXPECT_TRUE(f.dialogs.texts().empty());
        struct stat st;
        // The registration record file exists exactly after a successful -r.
        EXPECT_EQ(stat((registry + "/{DD49D0FA-8A92-473B-9556-753065B22DC8}.conf").c_str(), &st) == 0, s.recordAfter);
    }
    EXPECT_TRUE(f.core->Ports().empty()) << "registration reads no configuration";
}

TEST(LiveStart, AStartWithNoTagsRunsTheServiceAndTheLoop) {
    CoreFixture f;
    f.UseEndpoint();
    f.AddPort({{{VT_I4, DRV_ACCESS_READ_ONLY}}});
    f.AddGroup("Empty");
    // One device and a group with no tags are enough to go live. The service, the run loop and the
    // port's poll thread all start.
    ASSERT_TRUE(f.core->EnterViewMode());
    EXPECT_TRUE(f.core->LiveMode);
    EXPECT_TRUE(f.core->ServerRunning());
    EXPECT_TRUE(f.core->RunLoopActive());
    EXPECT_TRUE(f.core->Ports()[0]->pPollThread->Started());
    EXPECT_EQ(TagCount() > 0, true);  // the adaptor's placeholder alone
    // Every configuration command is refused from now on; a second switch changes nothing.
    EXPECT_FALSE(f.core->CfgModeOnly());
    // The refusal is reported through a dialog, the last one shown.
    EXPECT_EQ(f.dialogs.texts().back(),
              "Изменение конфигурации возможно только после перехода в режим \"Конфигурация\"");
    // Once live, a repeated switch still returns true.
    EXPECT_TRUE(f.core->EnterViewMode());
}

// A refused settings file: the service does not start, polling goes on, and
// the operator is told which file to mend.
TEST(LiveStart, ARefusedEndpointSettingsFileIsToldAndNothingIsServed) {
    CoreFixture f;
    // The settings file holds a value the adaptor refuses, yet polling still starts.
    f.UseEndpointSettings("port = 4840\nanonymous = maybe\n");
    f.AddPort({{{VT_I4, DRV_ACCESS_READ_ONLY}}});
    f.AddGroup("Empty");
    ASSERT_TRUE(f.core->EnterViewMode());
    EXPECT_TRUE(f.core->LiveMode);
    EXPECT_TRUE(f.core->RunLoopActive());
    ASSERT_FALSE(f.dialogs.texts().empty());
    // The message names the settings path taken from the MARLIN_OPCUA_SETTINGS environment
    // variable.
    EXPECT_EQ(f.dialogs.texts().front(), "Файл настроек OPC UA (" + std::string(getenv("MARLIN_OPCUA_SETTINGS")) +
                                             ") отвергнут: OPC-сервер не запущен. Строка с ошибкой названа в журнале.");
    EXPECT_FALSE(f.core->ServerRunning()) << "nothing is served";
}

// The adaptor holds 10000 tags: the linked tags beyond are put to the
// operator once, with their count and the first of them; Yes serves the
// first 10000, No ends the start there.
void ElevenThousandTags(CoreFixture &f) {
    f.UseEndpoint();
    // Builds 11 devices of 1000 read-only signals each, with one tag per signal in group G, added
    // device by device. So tags[9999] is the last signal of device 9, and tags[10000], the first
    // signal of device 10, is the first tag past the limit.
    const std::vector<Signal> thousand(1000, Signal{VT_I4, DRV_ACCESS_READ_ONLY});
    f.AddPort(std::vector<std::vector<Signal>>(11, thousand));
    auto &g = f.AddGroup("G");
    for (int d = 0; d < 11; ++d)
        for (int s = 0; s < 1000; ++s) f.AddTag(g, 0, d, s);
}

TEST(LiveStart, BeyondTheTagLimitOneQuestionThenTheFirst10000AreServed) {
    CoreFixture f;
    ElevenThousandTags(f);
    const auto &tags = f.core->Groups()[0]->vOPC_Tags;
    ASSERT_TRUE(f.core->EnterViewMode());
    // One publishing pass, so a repeated question would show up here as a second text.
    f.core->PublishTick();
    const auto texts = f.dialogs.texts();
    ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
    // 11000 linked tags with 10000 served leaves 11000 - 10000 = 1000 unserved, counted from
    // tags[10000].
    EXPECT_EQ(texts[0], "Ошибка создания тегов.\nТегов с источником в конфигурации: 11000; OPC-сервер обслуживает не "
                        "более 10000.\nОбслуживаются первые 10000; не обслуживаются 1000, начиная с тега \"" +
                            tags[10000]->FullName + "\".\nПродолжить работу?");
    TagRecord rec{};
    EXPECT_TRUE(CoreFixture::Published(tags[9999]->FullName, rec));
    EXPECT_FALSE(CoreFixture::Published(tags[10000]->FullName, rec));
    size_t served = 0;
    // LiveTags marks as Linked only the tags that are actually served.
    for (const auto &t : f.core->LiveTags()) served += t.Linked ? 1 : 0;
    EXPECT_EQ(served, 10000u) << "the count of tags served is what the program reports";
    EXPECT_TRUE(f.core->ServerRunning());
    EXPECT_TRUE(f.core->RunLoopActive());
    // No answer is scripted here. The test expects the start to go on as it does after Yes, with
    // no close request.
    EXPECT_EQ(f.closeRequests, 0);
}

TEST(LiveStart, NoAtTheTagLimitEndsTheStart) {
    CoreFixture f;
    ElevenThousandTags(f);
    // Answers No to the tag-limit question.
    f.dialogs.scriptAnswer(false);
    // EnterViewMode still returns true; the end of the start is signalled through closeRequested
    // instead.
    ASSERT_TRUE(f.core->EnterViewMode());
    EXPECT_EQ(f.dialogs.texts().size(), 1u);
    EXPECT_EQ(f.closeRequests, 1);
    EXPECT_FALSE(f.core->ServerRunning()) << "the start ended before the service";
    EXPECT_FALSE(f.core->RunLoopActive());
    EXPECT_FALSE(f.core->Ports()[0]->pPollThread->Started());
}

TEST(Close, AsksToSaveOnlyAChangedConfiguration) {
    struct Case {
        const char *name;
        bool changed;
        int answer;  // -1: no question expected
        int saves;
    };
    for (const Case &c :
         {Case{"unchanged", false, -1, 0}, Case{"changed, Yes", true, 1, 1}, Case{"changed, No", true, 0, 0}}) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        int saves = 0;
        f.core->saveDefault = [&] {
            ++saves;
            return true;
        };
        f.core->SetChanged(c.changed);
        // Scripts Yes or No for the save question.
        if (c.answer >= 0) f.dialogs.scriptAnswer(c.answer == 1);
        f.core->Close();
        const auto entries = f.dialogs.entries();
        if (c.answer < 0) {
            EXPECT_TRUE(entries.empty());
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].text, "Сохранить конфигурацию?");
            EXPECT_TRUE(entries[0].question);
            EXPECT_EQ(entries[0].choice, Choice::YesNo) << "this close cannot be taken back";
            EXPECT_EQ(entries[0].safe, Answer::No) << "Enter overwrites nothing";
        }
        EXPECT_EQ(saves, c.saves);
        // Close releases pDLLsParam whichever way the question went.
        EXPECT_EQ(f.core->pDLLsParam, nullptr);
        f.core->Close();  // a second close does nothing
        EXPECT_EQ(saves, c.saves);
    }
}

// The operator's own close: Cancel, the default, keeps the program; so does
// a save that did not happen. No goes on, and the close asks nothing more.
TEST(Close, TheOperatorsCloseCanBeTakenBackAtTheSaveQuestion) {
    struct Case {
        const char *name;
        Answer answer;
        bool saveWorks;
        bool goesOn;
        int saves;
    };
    for (const Case &c :
         {Case{"Cancel", Answer::Cancel, true, false, 0}, Case{"Yes", Answer::Yes, true, true, 1},
          Case{"Yes, not saved", Answer::Yes, false, false, 1}, Case{"No", Answer::No, true, true, 0}}) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        int saves = 0;
        f.core->saveDefault = [&] {
            ++saves;
            // A working save clears the changed mark, as a real save would; a failed save leaves
            // it set.
            if (c.saveWorks) f.core->SetChanged(false);
            return c.saveWorks;
        };
        f.core->SetChanged(true);
        f.dialogs.scriptAnswer(c.answer);
        // ConfirmClose returns whether the close may go on. Cancel and a failed save both return
        // false.
        EXPECT_EQ(f.core->ConfirmClose(), c.goesOn);
        const auto entries = f.dialogs.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].choice, Choice::YesNoCancel);
        EXPECT_EQ(entries[0].safe, Answer::Cancel);
        EXPECT_EQ(saves, c.saves);
        if (c.goesOn) {
            // The close that follows a confirmed one asks nothing, even when No left the
            // configuration marked changed.
            f.core->Close();
            EXPECT_EQ(f.dialogs.entries().size(), 1u) << "asked once";
        }
    }
}

TEST(Close, ClosingALiveCoreStopsPublishingAndTheService) {
    CoreFixture f;
    f.UseEndpoint();
    f.AddPort({{{VT_I4, DRV_ACCESS_READ_ONLY}}});
    auto &g = f.AddGroup("G");
    f.AddTag(g, 0, 0, 0);
    ASSERT_TRUE(f.core->EnterViewMode());
    // Closing from live mode must stop the run loop and the service.
    f.core->Close();
    EXPECT_FALSE(f.core->RunLoopActive());
    EXPECT_FALSE(f.core->ServerRunning());
}

TEST(TimeType, TheButtonsReachEveryDeviceAndMarkAChange) {
    CoreFixture f;
    EXPECT_TRUE(f.core->LocalTimeSelected()) << "a fresh program stamps in local time";
    f.AddPort({{{VT_I4, DRV_ACCESS_READ_ONLY}}, {{VT_I4, DRV_ACCESS_READ_ONLY}}});
    // Cleared so that Changed() afterwards can only come from the selection.
    f.core->SetChanged(false);
    f.core->SelectSystemTime();
    EXPECT_TRUE(f.core->Changed());
    EXPECT_TRUE(f.core->SystemTimeSelected());
    EXPECT_FALSE(f.core->LocalTimeSelected());
    // System time sets LocalTime to 0 in every device of the port, and local time sets it back to
    // 1.
    for (auto &d : f.core->Ports()[0]->vCDivObj) EXPECT_EQ(d->Link.LocalTime, 0);
    f.core->SelectLocalTime();
    for (auto &d : f.core->Ports()[0]->vCDivObj) EXPECT_EQ(d->Link.LocalTime, 1);
}

}  // namespace
