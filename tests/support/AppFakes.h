// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AlertFakes.h"
#include "AppDependencies.h"
#include "AudioFakes.h"
#include "Fakes.h"
#include "LocationFakes.h"
#include "ManualClock.h"
#include "PreferenceFakes.h"
#include "SensorFakes.h"
#include "settings/Limits.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelt::testing {

// The camera: starts and stops are counted; access answers wait until the test gives them.
class FakeCamera final : public Camera {
public:
    bool isAvailable() const override { return available; }
    void setHighRate(bool high) override { highRate = high; }
    // Keeps the whole sequence of values, so a test can check the order of switching, whereas
    // highRate holds just the last one.
    void setRetainsStills(bool retain) override { retainsStills.push_back(retain); }
    void requestAccess(std::function<void(bool)> completion) override {
        accessRequests.push_back(std::move(completion));
    }
    // A failing start still counts as an attempt and still empties the stills, but leaves running
    // and the frame callback as they were. The failure stays set, so later starts fail too until
    // the test clears it.
    Expected<void, FrameSourceError> start(OnFrame callback) override {
        ++starts;
        kept.clear(); // as the real camera does: a new start begins a new ring of stills
        if (startFailure) {
            return unexpected(*startFailure);
        }
        onFrame = std::move(callback);
        running = true;
        return {};
    }
    // Drops the frame callback, so deliver() does nothing afterwards. The stills and the delivery
    // callback stay: stills can still be read after a stop, until the next start or an explicit
    // clear.
    void stop() override {
        ++stops;
        running = false;
        onFrame = nullptr;
    }
    void setOnDeliveryChange(OnDeliveryChange callback) override { onDelivery = std::move(callback); }
    // Frames stop coming, or come again.
    void delivering(bool flowing) {
        if (onDelivery) {
            onDelivery(flowing);
        }
    }
    std::optional<Bytes> captureStill() override { return std::nullopt; }
    std::vector<TimestampedStill> bufferedStills() override { return kept; }
    void clearBufferedStills() override { kept.clear(); }

    // Answers the oldest pending access request.
    void answerAccess(bool granted) {
        // Taken off the queue before it is called, so a completion that asks for access again adds
        // a new entry safely behind it. There must be a pending request: front() on an empty deque
        // is undefined.
        auto completion = std::move(accessRequests.front());
        accessRequests.pop_front();
        completion(granted);
    }
    // Hands the frame over synchronously, within the call. Before a successful start() and after
    // stop() there is no callback and the frame is dropped.
    void deliver(const GrayscaleFrame& frame) {
        if (onFrame) {
            onFrame(frame);
        }
    }

    bool available = true;
    bool highRate = false;
    bool running = false;
    std::optional<FrameSourceError> startFailure;
    std::vector<bool> retainsStills;
    std::vector<TimestampedStill> kept;
    std::deque<std::function<void(bool)>> accessRequests;
    int starts = 0;
    int stops = 0;
    OnFrame onFrame;
    OnDeliveryChange onDelivery;
};

class FakeScreenLocker final : public ScreenLocking {
public:
    bool isAvailable() const override { return available; }
    void lock() override { ++locks; }
    bool available = true;
    int locks = 0;
};

class FakeEvidenceStore final : public EvidenceStoring {
public:
    // Writes nothing to disk. The name comes from the count after adding, so the first item is
    // photo-1.jpg and the second photo-2.jpg.
    std::optional<std::filesystem::path> save(const EvidenceItem& item) override {
        saved.push_back(item);
        return folder / ("photo-" + std::to_string(saved.size()) + ".jpg");
    }
    // Newest first: after three saves it gives photo-3.jpg, photo-2.jpg, photo-1.jpg. The names
    // are built again from the count and must keep the pattern used in save(). Counting down to 1
    // with i > 0 keeps the unsigned index from wrapping.
    std::vector<std::filesystem::path> allItems() const override {
        std::vector<std::filesystem::path> items;
        for (std::size_t i = saved.size(); i > 0; --i) {
            items.push_back(folder / ("photo-" + std::to_string(i) + ".jpg"));
        }
        return items;
    }
    std::vector<Bytes> recentJPEGs(int) const override { return {}; }
    const std::filesystem::path& directoryURL() const override { return folder; }
    std::filesystem::path folder = "/home/owner/.local/share/Brelt/Evidence";
    std::vector<EvidenceItem> saved;
};

class FakeTopicStore final : public TopicStoring {
public:
    // Counts every read, failed ones included. Being unreadable outranks a stored topic, so a test
    // can tell a store that cannot be read from one that is empty.
    TopicRead readTopic() override {
        ++reads;
        if (unreadable) {
            return TopicRead::unreadable(-26002);
        }
        return topic ? TopicRead::found(*topic) : TopicRead::notFound();
    }
    // Returns the stored topic if there is one and otherwise makes and keeps a new one: minted1
    // first, then minted2 after a reset. The flags are checked first, so with failCreate set even
    // an existing topic is not returned.
    std::optional<std::string> topicCreatingIfNeeded() override {
        if (unreadable || failCreate) {
            return std::nullopt;
        }
        if (!topic) {
            topic = "minted" + std::to_string(++minted);
        }
        return topic;
    }
    // A failed reset leaves the topic in place. A successful one does not touch the minted
    // counter, so the next topic differs from the one before.
    bool reset() override {
        if (failReset) {
            return false;
        }
        topic.reset();
        return true;
    }
    std::optional<std::string> topic;
    bool unreadable = false;
    bool failCreate = false;
    bool failReset = false;
    int minted = 0;
    int reads = 0;
};

class FakePasteboard final : public Pasteboarding {
public:
    void writeSecret(const std::string& text) override { written.push_back(text); }
    std::vector<std::string> written;
};

class FakeUnlocks final : public ScreenUnlockObserving {
public:
    using ScreenUnlockObserving::startObserving;
    // Overriding this overload hides the base class's others, which the using declaration above
    // brings back. Both callbacks are replaced together, so a second start leaves none of the
    // first.
    void startObserving(std::function<void()> callback, std::function<void()> locked) override {
        onUnlock = std::move(callback);
        onLock = std::move(locked);
    }
    void stop() override {
        onUnlock = nullptr;
        onLock = nullptr;
    }
    // Plays an unlock of the screen. After stop(), or before any start, it does nothing.
    void unlock() {
        if (onUnlock) {
            onUnlock();
        }
    }
    void lock() {
        if (onLock) {
            onLock();
        }
    }
    std::function<void()> onUnlock;
    std::function<void()> onLock;
};

class FakeSystemSleep final : public SystemSleepObserving {
public:
    void startObserving(std::function<void()> willSleep, std::function<void()> didWake) override {
        onWillSleep = std::move(willSleep);
        onDidWake = std::move(didWake);
    }
    void stop() override {
        onWillSleep = nullptr;
        onDidWake = nullptr;
    }
    // Called directly by tests to play a sleep or a wake. Both are empty until observing starts
    // and again after stop(), and calling an empty std::function throws, so a test must have the
    // model observing first.
    std::function<void()> onWillSleep;
    std::function<void()> onDidWake;
};

class FakeSleepDeferrer final : public SleepDeferring {
public:
    void start(std::function<bool()> callback) override { shouldDefer = std::move(callback); }
    void stop() override { shouldDefer = nullptr; }
    // A test calls this to ask whether a sleep would be deferred. It is set only between start()
    // and stop(), so it also shows whether the deferrer is running.
    std::function<bool()> shouldDefer;
};

// The keep-awake helper: records holds and releases; installs wait for the test's answer.
class FakeLidSleep final : public LidSleepSuppressing {
public:
    bool isAvailable() override { return available; }
    // Grants at once, inside the call, whatever available says. Callers therefore see their
    // completion run before hold() returns.
    void hold(double seconds, std::function<void(bool)> completion) override {
        holds.push_back(seconds);
        completion(true);
    }
    void release(std::function<void()> completion) override {
        ++releases;
        completion();
    }
    std::string stateDescription() override { return available ? "enabled" : "not installed"; }
    // Answers when the test says (checked() applies what the check found).
    void refresh(std::function<void()> completion) override {
        pendingRefreshes.push_back(std::move(completion));
    }
    void checked() {
        // The waiting list is moved out before the loop, so a completion that calls refresh()
        // queues for the next checked() and does not alter the vector being walked.
        auto waiting = std::move(pendingRefreshes);
        pendingRefreshes.clear();
        for (auto& completion : waiting) {
            completion();
        }
    }
    // Holds one pending answer: a second install before finishInstall() replaces the first
    // completion, which is then never called.
    void install(std::function<void(std::optional<LidInstallError>)> completion) override {
        pendingInstall = std::move(completion);
    }
    void uninstall(std::function<void()> completion) override {
        ++uninstalls;
        available = false;
        completion();
    }
    // Gives the answer to a pending install, which must exist. On success available is set first,
    // so the completion already sees the helper as installed; on an error it stays as it was.
    void finishInstall(std::optional<LidInstallError> error) {
        if (!error) {
            available = true;
        }
        auto completion = std::move(pendingInstall);
        // Cleared before the call, so a completion that starts another install keeps its new
        // pending answer.
        pendingInstall = nullptr;
        completion(error);
    }

    bool available = false;
    std::vector<double> holds;
    int releases = 0;
    int uninstalls = 0;
    std::function<void(std::optional<LidInstallError>)> pendingInstall;
    std::vector<std::function<void()>> pendingRefreshes;
};

// logind's handle-lid-switch inhibitor: every hold and release is recorded.
class FakeLidSwitchHold final : public LidSwitchHolding {
public:
    // Records only the change from free to held. After hold("a") and hold("b") both calls return
    // true and holds contains just "a". Refusing stops new holds but does not end one already
    // held.
    bool hold(const std::string& why) override {
        if (!held && !refuses) {
            held = true;
            holds.push_back(why);
        }
        return held;
    }
    // Without a hold nothing is recorded, so the number of releases never exceeds the number of
    // holds.
    void release(bool suspendIfShut) override {
        if (held) {
            held = false;
            releases.push_back(suspendIfShut);
        }
    }
    bool isHeld() const override { return held; }
    bool held = false;
    bool refuses = false;
    std::vector<std::string> holds;
    std::vector<bool> releases; // whether each asked to suspend a shut laptop
};

class FakeLoginItem final : public LoginItemManaging {
public:
    LoginItemStatus status() const override { return current; }
    // Attempts are counted even when they fail. Success takes its status from afterRegister, so a
    // test can have registering end in another state than enabled.
    Expected<void, std::error_code> registerItem() override {
        ++registers;
        if (fails) {
            return unexpected(std::make_error_code(std::errc::permission_denied));
        }
        current = afterRegister;
        return {};
    }
    Expected<void, std::error_code> unregisterItem() override {
        if (fails) {
            return unexpected(std::make_error_code(std::errc::permission_denied));
        }
        current = LoginItemStatus::notRegistered;
        return {};
    }
    LoginItemStatus current = LoginItemStatus::notRegistered;
    LoginItemStatus afterRegister = LoginItemStatus::enabled;
    bool fails = false;
    int registers = 0;
};

class FakeFolderRevealer final : public FolderRevealing {
public:
    void open(const std::filesystem::path& folder) override { opened.push_back(folder); }
    std::vector<std::filesystem::path> opened;
};

class FakeJournal final : public Journaling {
public:
    // The priority is dropped and the rest joined as "category: message", so a test can search for
    // the category as well as the text.
    void write(JournalPriority, const std::string& category, const std::string& message) override {
        lines.push_back(category + ": " + message);
    }
    bool contains(const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::vector<std::string> lines;
};

// Every service of the model as a fake, with the defaults of a laptop that has everything and a passcode.
struct AppFakes {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakePasscodeStore> passcodes = std::make_shared<FakePasscodeStore>("1234");
    std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
    std::shared_ptr<FakeTopicStore> topics = std::make_shared<FakeTopicStore>();
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::shared_ptr<FakeLidSensor> lidSensor = std::make_shared<FakeLidSensor>();
    std::shared_ptr<FakeLidSwitch> lidSwitch = std::make_shared<FakeLidSwitch>();
    std::shared_ptr<FakeUsbDevices> usbDevices = std::make_shared<FakeUsbDevices>();
    std::shared_ptr<FakeLidSwitchHold> lidSwitchHold = std::make_shared<FakeLidSwitchHold>();
    std::shared_ptr<FakePowerMonitor> power = std::make_shared<FakePowerMonitor>();
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    std::shared_ptr<FakeScreenLocker> locker = std::make_shared<FakeScreenLocker>();
    std::shared_ptr<FakeSleepAssertion> sleepAssertion = std::make_shared<FakeSleepAssertion>();
    std::shared_ptr<FakeEvidenceStore> evidence = std::make_shared<FakeEvidenceStore>();
    // Uses clock, which has to be declared above it because members are initialised in the order
    // of declaration. Sharing the clock lets a test that moves time on also release the HTTP
    // answers.
    std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>(clock);
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeUnlocks> unlocks = std::make_shared<FakeUnlocks>();
    std::shared_ptr<FakeSystemSleep> systemSleep = std::make_shared<FakeSystemSleep>();
    std::shared_ptr<FakeSleepDeferrer> deferrer = std::make_shared<FakeSleepDeferrer>();
    std::shared_ptr<FakeLidSleep> lidSleep = std::make_shared<FakeLidSleep>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeFolderRevealer> folders = std::make_shared<FakeFolderRevealer>();
    std::shared_ptr<FakeJournal> journal = std::make_shared<FakeJournal>();
    std::shared_ptr<FakeLocation> location = std::make_shared<FakeLocation>();
    std::shared_ptr<FakeNetworkName> wifi = std::make_shared<FakeNetworkName>();

    AppFakes() { lidSensor->current = 110; }

    // Copies shared pointers, not fakes: the model built from the result works on the same objects
    // that the test holds, so the test can change or inspect them at any time. Two calls give two
    // sets over the same fakes, with their recorded state carried along.
    AppDependencies dependencies() const {
        AppDependencies d;
        d.passcodes = passcodes;
        d.preferences = preferences;
        d.topicStore = topics;
        d.camera = camera;
        d.useLid(lidSensor, lidSwitch);
        d.lidSwitchHold = lidSwitchHold;
        d.powerMonitor = power;
        d.usbDevices = usbDevices;
        d.audio = audio;
        d.siren = player;
        d.screenLocker = locker;
        d.sleepAssertion = sleepAssertion;
        d.evidence = evidence;
        d.http = http;
        d.clock = clock;
        d.pasteboard = pasteboard;
        d.screenUnlocks = unlocks;
        d.systemSleep = systemSleep;
        d.sleepDeferrer = deferrer;
        d.lidSleep = lidSleep;
        d.loginItem = loginItem;
        d.folderRevealer = folders;
        d.journal = journal;
        d.location = location;
        d.wifi = wifi;
        return d;
    }
};

} // namespace brelt::testing
