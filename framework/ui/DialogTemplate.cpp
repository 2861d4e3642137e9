/*
 * Keeps registered dialog templates in one map keyed by id, guarded by a mutex, and converts
 * dialog units to pixels from nothing but the font's point size.
 */
#include "framework/ui/DialogTemplate.h"

#include <map>
#include <mutex>

namespace fw {
namespace {

std::mutex templatesMutex;

std::map<UINT, DialogTemplate>& Templates() {
    static std::map<UINT, DialogTemplate> templates;
    return templates;
}

} // namespace

void RegisterDialogTemplate(const DialogTemplate& dialogTemplate) {
    std::lock_guard lock(templatesMutex);
    Templates()[dialogTemplate.id] = dialogTemplate;
}

// Copies the template out, so the caller holds nothing that a later registration under the lock
// could change.
bool FindDialogTemplate(UINT id, DialogTemplate& found) {
    std::lock_guard lock(templatesMutex);
    auto it = Templates().find(id);
    if (it == Templates().end()) {
        return false;
    }
    found = it->second;
    return true;
}

SIZE DialogBaseUnits(const DialogFont& font) {
    // A point size of zero or less counts as 8; at 9 points the width is (54 + 4) / 8 = 7 and the
    // height (117 + 4) / 8 = 15.
    int points = font.pointSize > 0 ? font.pointSize : 8;
    // Scaled from the 8-point shell font's 6 x 13 and rounded to the nearest pixel.
    return SIZE{(points * 6 + 4) / 8, (points * 13 + 4) / 8};
}

RECT DialogUnitsToPixels(const DialogFont& font, const RECT& units) {
    SIZE base = DialogBaseUnits(font);
    // Across, a unit is a quarter of the base width, down an eighth of the height, and MulDiv
    // rounds: at 8 points, 10 units give 60 / 4 = 15 pixels across and (130 + 4) / 8 = 16 down.
    return RECT{MulDiv(units.left, base.cx, 4), MulDiv(units.top, base.cy, 8),
                MulDiv(units.right, base.cx, 4), MulDiv(units.bottom, base.cy, 8)};
}

} // namespace fw
