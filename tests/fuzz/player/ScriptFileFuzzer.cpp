// Feeds arbitrary text to the movie script parser and checks what the player relies on: an
// accepted script has only steps with what their kind needs (a name, a URL, a bounded time), and
// every section a movie can be given is one of the script's.
#include "framework/player/ScriptFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fw::ScriptFile script;
    std::string error;
    if (!fw::ParseScriptFile(text, script, error)) {
        if (error.rfind("line ", 0) != 0) {
            std::abort();
        }
        return 0;
    }
    for (const fw::ScriptSection& section : script.sections) {
        for (const fw::ScriptStep& step : section.steps) {
            bool named = step.action == fw::ScriptAction::Request ||
                         step.action == fw::ScriptAction::Repeat || step.action == fw::ScriptAction::Await ||
                         step.action == fw::ScriptAction::Variable;
            if ((named && step.name.empty()) || step.milliseconds < 0 || step.milliseconds > 86400000 ||
                ((step.action == fw::ScriptAction::Fetch || step.action == fw::ScriptAction::Note) &&
                 step.words.size() != 1)) {
                std::abort();
            }
        }
    }
    const fw::ScriptSection* chosen = script.SectionFor(text.substr(0, 64));
    if (chosen &&
        (chosen < script.sections.data() || chosen >= script.sections.data() + script.sections.size())) {
        std::abort();
    }
    return 0;
}
