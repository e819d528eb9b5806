// SPDX-License-Identifier: GPL-3.0-or-later
// Which output and port are the laptop's own speakers, on the layouts real laptops show.
#include "audio/SpeakerChoice.h"

#include <gtest/gtest.h>

using namespace brelt::audio;

namespace {

// Feeds hand-written sink listings to chooseSpeakers and compares the sink and port it picks with
// the expected ones, without needing a sound server. The two helpers build the analogue and HDMI
// outputs of one sound card, which recur across the cases, and the rest are spelled out in the
// table. Several cases put a tempting wrong output first, so that neither list order nor the
// active port can give the right answer by luck.
constexpr std::uint32_t unknown = 0, speaker = 2, headphones = 3, hdmi = 10;

// The headphones port is the active one, so a choice that merely kept the active port would fail.
// Passing an empty form factor imitates a laptop that reports none.
SinkListing analogStereo(std::string formFactor = "internal") {
    return {"alsa_output.pci-0000_00_1f.3.analog-stereo",
            "Built-in Audio Analog Stereo",
            std::move(formFactor),
            "pci",
            "alsa",
            {{"analog-output-speaker", "Speakers", speaker},
             {"analog-output-headphones", "Headphones", headphones}},
            "analog-output-headphones"}; // a jack is in
}

// Form factor, bus and API are the same as in analogStereo(), so those fields cannot tell the two
// apart; the names and the port have to.
SinkListing hdmiOfTheSameCard() {
    return {"alsa_output.pci-0000_00_1f.3.hdmi-stereo",
            "Built-in Audio Digital Stereo (HDMI)",
            "internal",
            "pci",
            "alsa",
            {{"hdmi-output-0", "HDMI / DisplayPort", hdmi}},
            "hdmi-output-0"};
}

TEST(SpeakerChoice, RealLaptopLayouts) {
    struct Case {
        const char* name;
        std::vector<SinkListing> sinks;
        // An empty optional means that no output qualifies, while a SpeakerChoice with an empty
        // port means the sink is right but there is no speaker port to select.
        std::optional<SpeakerChoice> expected;
    };
    const std::string analog = "alsa_output.pci-0000_00_1f.3.analog-stereo";
    // The external devices carry ports of type speaker, so the port type alone must not decide. In
    // the UCM case all types are unknown, and "[Out] Speaker" can be told only by its name.
    // Without any speaker port, the internal line-out sink is still preferred to the HDMI one.
    const Case cases[] = {
        {"one analog output, headphones in the jack",
         {analogStereo()},
         SpeakerChoice{analog, "analog-output-speaker"}},
        {"HDMI listed first and calling itself internal",
         {hdmiOfTheSameCard(), analogStereo()},
         SpeakerChoice{analog, "analog-output-speaker"}},
        {"UCM: ports without a type, named by their role",
         {{"alsa_output.pci-0000_00_1f.3-platform-sof_sdw.HiFi__hw_sofsoundwire_5__sink",
           "HDMI / DisplayPort 1 Output",
           "",
           "pci",
           "alsa",
           {{"[Out] HDMI1", "HDMI / DisplayPort 1 Output", unknown}},
           "[Out] HDMI1"},
          {"alsa_output.pci-0000_00_1f.3-platform-sof_sdw.HiFi__hw_sofsoundwire_2__sink",
           "Speaker",
           "",
           "pci",
           "alsa",
           {{"[Out] Headphones", "Headphones", unknown}, {"[Out] Speaker", "Speaker", unknown}},
           "[Out] Headphones"}},
         SpeakerChoice{"alsa_output.pci-0000_00_1f.3-platform-sof_sdw.HiFi__hw_sofsoundwire_2__sink",
                       "[Out] Speaker"}},
        {"a USB headset (with a speaker port of its own) as the default",
         {{"alsa_output.usb-Jabra_SPEAK_510-00.analog-stereo",
           "Jabra SPEAK 510",
           "speaker",
           "usb",
           "alsa",
           {{"analog-output-speaker", "Speakers", speaker}},
           "analog-output-speaker"},
          analogStereo()},
         SpeakerChoice{analog, "analog-output-speaker"}},
        {"Bluetooth as the default",
         {{"bluez_output.00_1B_66_81_8F_2A.1",
           "Headphones",
           "headset",
           "",
           "bluez",
           {{"headset-output", "Headset", speaker}},
           "headset-output"},
          analogStereo()},
         SpeakerChoice{analog, "analog-output-speaker"}},
        {"no speaker port anywhere: the internal output as it is",
         {hdmiOfTheSameCard(),
          {"alsa_output.platform-sound.stereo-fallback",
           "Built-in Audio",
           "internal",
           "",
           "alsa",
           {{"analog-output-lineout", "Line Out", 4}},
           "analog-output-lineout"}},
         SpeakerChoice{"alsa_output.platform-sound.stereo-fallback", std::nullopt}},
        {"no form factor at all (many AMD laptops): the port decides",
         {hdmiOfTheSameCard(), analogStereo("")},
         SpeakerChoice{analog, "analog-output-speaker"}},
        {"nothing of the laptop's own",
         {hdmiOfTheSameCard(), {"alsa_output.usb-headset", "USB headset", "headset", "usb", "alsa", {}, ""}},
         std::nullopt},
        {"null outputs without ports, one internal",
         {{"headphones", "Headphones", "headphone", "usb", "", {}, ""},
          {"speakers", "Speakers", "internal", "pci", "", {}, ""}},
         SpeakerChoice{"speakers", std::nullopt}},
    };
    for (const Case& c : cases) {
        const auto choice = chooseSpeakers(c.sinks);
        // Presence is compared first and the contents only if both sides have some, so a wrong
        // empty result fails under its case name without being dereferenced, and the remaining
        // cases still run.
        EXPECT_EQ(choice.has_value(), c.expected.has_value()) << c.name;
        if (choice && c.expected) {
            EXPECT_EQ(choice->sink, c.expected->sink) << c.name;
            EXPECT_EQ(choice->port, c.expected->port) << c.name;
        }
    }
}

} // namespace
