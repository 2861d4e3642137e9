/*
 * Turns each client class's static table into a chain of lookups that the window procedure and
 * event delivery use. The BEGIN/END macros define a class's static GetThisMessageMap, which builds
 * its entry table once, links it to the base class's GetThisMessageMap, and overrides the virtual
 * GetMessageMap to return it. The ON_ macros each add one entry whose thunk casts the target back
 * to the declaring class and calls its member with unpacked parameters. Event sink tables follow
 * the same pattern, with CallEventHandler converting the event's Variant list to the handler's own
 * parameter types.
 */
#pragma once

#include "framework/ui/WinUser.h"
#include "framework/ui/controls/Variant.h"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Message maps and event sink maps: static tables from a message (and, for WM_COMMAND, a command id
// and notification code) or a control event to a member function. Each class's table names its
// base class's table; a lookup walks from the most derived class to CCmdTarget and the first match
// wins, so a class's own entry overrides the framework's default handling of the same message.
//
// Declared the way the client writes them:
//
//   class MyDialog : public CDialog {
//       ...
//       afx_msg void OnTimer(UINT_PTR id);
//       afx_msg LRESULT OnLoad(WPARAM wParam, LPARAM lParam);
//       void OnFlashCall(LPCTSTR request);
//       DECLARE_MESSAGE_MAP()
//       DECLARE_EVENTSINK_MAP()
//   };
//
//   BEGIN_MESSAGE_MAP(MyDialog, CDialog)
//       ON_WM_TIMER()
//       ON_MESSAGE(WM_USER + 100, &MyDialog::OnLoad)
//       ON_COMMAND(IDOK, &MyDialog::OnOkCommand)
//   END_MESSAGE_MAP()
//
//   BEGIN_EVENTSINK_MAP(MyDialog, CDialog)
//       ON_EVENT(MyDialog, 1000, 197, MyDialog::OnFlashCall, VTS_BSTR)
//   END_EVENTSINK_MAP()
//
// Threads: the tables are constant; handlers run on the UI thread.

#define afx_msg
using LPCTSTR = const char*;

class CCmdTarget;

namespace fw {

using MessageThunk = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;
    UINT code;   // WM_COMMAND: the notification code; otherwise 0
    UINT id;     // WM_COMMAND: the first command id; otherwise 0
    UINT lastId; // WM_COMMAND: the last command id of the range
    // A null handler marks the end of a table: the scan in FindMessageEntry stops there, so every
    // table needs the sentinel that END_MESSAGE_MAP appends.
    MessageThunk handler;
};

struct MessageMap {
    // A function rather than a pointer to the base's table, because the base's table is a
    // function-local static that exists only once its function has run; null in CCmdTarget's table
    // ends the chain.
    const MessageMap* (*base)();
    const MessageMapEntry* entries;
};

using EventThunk = void (*)(CCmdTarget* target, const std::vector<Variant>& args);

// One event of one control: controlId is the dialog item id and dispid the event's number; a null
// handler ends the table as it does for messages.
struct EventSinkEntry {
    UINT controlId;
    DISPID dispid;
    EventThunk handler;
};

struct EventSinkMap {
    const EventSinkMap* (*base)();
    const EventSinkEntry* entries;
};

// The first entry for the message, searching from map through its bases; nullptr when none.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, WPARAM wParam);
// Walks map and its bases the same way, matching on the control id and the dispid; nullptr when no
// table in the chain has the pair.
const EventSinkEntry* FindEventEntry(const EventSinkMap* map, UINT controlId, DISPID dispid);

// Converts an event parameter to a handler's parameter type.
template <typename T> T EventArgument(const std::vector<Variant>& args, size_t index) {
    using Plain = std::remove_cv_t<std::remove_reference_t<T>>;
    // Stands in for parameters the event did not supply, so a handler with more parameters than
    // the event sent receives values from a default-constructed Variant.
    static const Variant empty;
    // The reference may be to the shared static, so a const char* returned below points into
    // either args or that static and must not outlive args.
    const Variant& v = index < args.size() ? args[index] : empty;
    if constexpr (std::is_same_v<Plain, const char*>) {
        // The pointer refers to the Variant's own text; nothing is copied.
        return v.text.GetString();
    } else if constexpr (std::is_same_v<Plain, CString>) {
        return v.text;
    } else if constexpr (std::is_same_v<Plain, bool>) {
        // Any nonzero long is true; for example, -1 and 1 both give true.
        return v.longValue != 0;
    } else {
        static_assert(std::is_integral_v<Plain>, "event parameters are texts or integers");
        // Narrowing comes from static_cast; for example, a long of 300 passed to an unsigned char
        // parameter becomes 44.
        return static_cast<Plain>(v.longValue);
    }
}

// The Args and Index packs expand together, so parameter k of the handler is converted from
// args[k]; for example, void (const char*, long) gives EventArgument<const char*>(args, 0) and
// EventArgument<long>(args, 1).
template <typename Class, typename Target, typename... Args, size_t... Index>
void CallEventHandlerWith(Class* object, void (Target::*handler)(Args...), const std::vector<Variant>& args,
                          std::index_sequence<Index...>) {
    (object->*handler)(EventArgument<Args>(args, Index)...);
}

template <typename Class, typename Target, typename... Args>
void CallEventHandler(Class* object, void (Target::*handler)(Args...), const std::vector<Variant>& args) {
    // Generates indices 0 to sizeof...(Args) - 1 for CallEventHandlerWith; a handler with no
    // parameters ignores args entirely.
    CallEventHandlerWith(object, handler, args, std::index_sequence_for<Args...>{});
}

} // namespace fw

// The root of everything that receives messages or events: windows and the application object.
class CCmdTarget {
public:
    // Virtual so that a window object deleted through a CCmdTarget pointer runs the derived
    // destructors.
    virtual ~CCmdTarget() = default;

    // Virtual so that a lookup starting from any object begins at its most derived class's table;
    // DECLARE_MESSAGE_MAP overrides it in each class that has a table.
    virtual const fw::MessageMap* GetMessageMap() const { return GetThisMessageMap(); }
    virtual const fw::EventSinkMap* GetEventSinkMap() const { return GetThisEventSinkMap(); }

protected:
    // Static and protected, so that a derived class's table can name its base's function as its
    // base link.
    static const fw::MessageMap* GetThisMessageMap();
    static const fw::EventSinkMap* GetThisEventSinkMap();
};

// Ends with protected:, so members declared after the macro in the class are protected unless
// another access specifier follows.
#define DECLARE_MESSAGE_MAP()                                                                                \
protected:                                                                                                   \
    static const fw::MessageMap* GetThisMessageMap();                                                        \
                                                                                                             \
public:                                                                                                      \
    const fw::MessageMap* GetMessageMap() const override;                                                    \
                                                                                                             \
protected:

// Opens the entry array that the ON_ macros fill and END_MESSAGE_MAP closes. ThisClass gives the
// thunks their cast target, and TheBaseClass gives the base link. The static array is built on the
// first call and kept afterwards.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    const fw::MessageMap* theClass::GetMessageMap() const {                                                  \
        return GetThisMessageMap();                                                                          \
    }                                                                                                        \
    const fw::MessageMap* theClass::GetThisMessageMap() {                                                    \
        using ThisClass = theClass;                                                                          \
        using TheBaseClass = baseClass;                                                                      \
        static const fw::MessageMapEntry entries[] = {

// Appends the null-handler sentinel, closes the array and the function, and links the table to the
// base class's GetThisMessageMap, so base entries are searched only after this class's entries.
#define END_MESSAGE_MAP()                                                                                    \
    { 0, 0, 0, 0, nullptr }                                                                                  \
    }                                                                                                        \
    ;                                                                                                        \
    static const fw::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};                           \
    return &map;                                                                                             \
    }

// A table is reached only through the target's own virtual GetMessageMap, so when it is used the
// target is an object of ThisClass or of a class derived from it.
#define FW_THIS(target) static_cast<ThisClass*>(target)

// The member must have the signature LRESULT (WPARAM, LPARAM); its result is what the window
// procedure returns.
#define ON_MESSAGE(message, memberFxn)                                                                       \
    {message, 0, 0, 0,                                                                                       \
     [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return (FW_THIS(t)->*(memberFxn))(w, l); }},

// Fills id and lastId with the same value, so the entry covers one command id with notification
// code 0. A WM_COMMAND carrying any other code in its high word does not match.
#define ON_COMMAND(id, memberFxn)                                                                            \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id),                                            \
     [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                                          \
         (FW_THIS(t)->*(memberFxn))();                                                                       \
         return 0;                                                                                           \
     }},

// A button click arrives with notification code 0, so a click entry is the same as a command entry
// for the button's id.
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND(id, memberFxn)

// Calls the class's OnPaint by name, so the class must declare OnPaint; the message is answered
// with 0.
#define ON_WM_PAINT()                                                                                        \
    {WM_PAINT, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                       \
         FW_THIS(t)->OnPaint();                                                                              \
         return 0;                                                                                           \
     }},

#define ON_WM_CLOSE()                                                                                        \
    {WM_CLOSE, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                       \
         FW_THIS(t)->OnClose();                                                                              \
         return 0;                                                                                           \
     }},

#define ON_WM_DESTROY()                                                                                      \
    {WM_DESTROY, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                     \
         FW_THIS(t)->OnDestroy();                                                                            \
         return 0;                                                                                           \
     }},

// The timer id travels in wParam.
#define ON_WM_TIMER()                                                                                        \
    {WM_TIMER, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {                                     \
         FW_THIS(t)->OnTimer(static_cast<UINT_PTR>(w));                                                      \
         return 0;                                                                                           \
     }},

// wParam carries the size type; the low and high words of lParam carry the client width and
// height. For example, lParam 0x012C00C8 gives width 200 and height 300.
#define ON_WM_SIZE()                                                                                         \
    {WM_SIZE, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                                    \
         FW_THIS(t)->OnSize(static_cast<UINT>(w), LOWORD(static_cast<UINT_PTR>(l)),                          \
                            HIWORD(static_cast<UINT_PTR>(l)));                                               \
         return 0;                                                                                           \
     }},

#define ON_WM_SYSCOMMAND()                                                                                   \
    {WM_SYSCOMMAND, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                              \
         FW_THIS(t)->OnSysCommand(static_cast<UINT>(w), l);                                                  \
         return 0;                                                                                           \
     }},

// The icon handle goes back to the sender as the LRESULT.
#define ON_WM_QUERYDRAGICON()                                                                                \
    {WM_QUERYDRAGICON, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                               \
         return reinterpret_cast<LRESULT>(FW_THIS(t)->OnQueryDragIcon());                                    \
     }},

// Like DECLARE_MESSAGE_MAP, it leaves the access at protected for the class members declared after
// it.
#define DECLARE_EVENTSINK_MAP()                                                                              \
protected:                                                                                                   \
    static const fw::EventSinkMap* GetThisEventSinkMap();                                                    \
                                                                                                             \
public:                                                                                                      \
    const fw::EventSinkMap* GetEventSinkMap() const override;                                                \
                                                                                                             \
protected:

// Unlike BEGIN_MESSAGE_MAP, it defines no ThisClass, so each ON_EVENT names its class explicitly
// for the cast.
#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                                                             \
    const fw::EventSinkMap* theClass::GetEventSinkMap() const {                                              \
        return GetThisEventSinkMap();                                                                        \
    }                                                                                                        \
    const fw::EventSinkMap* theClass::GetThisEventSinkMap() {                                                \
        using TheBaseClass = baseClass;                                                                      \
        static const fw::EventSinkEntry entries[] = {

// Closes the event table with its sentinel and links it to the base class's GetThisEventSinkMap.
#define END_EVENTSINK_MAP()                                                                                  \
    { 0, 0, nullptr }                                                                                        \
    }                                                                                                        \
    ;                                                                                                        \
    static const fw::EventSinkMap map = {&TheBaseClass::GetThisEventSinkMap, entries};                       \
    return &map;                                                                                             \
    }

// The parameter description is the client's documentation of the handler; the handler's own
// parameter types decide the conversion.
#define ON_EVENT(theClass, id, dispid, pfnHandler, vtsParams)                                                \
    {static_cast<UINT>(id), static_cast<DISPID>(dispid),                                                     \
     [](CCmdTarget* t, const std::vector<fw::Variant>& a) {                                                  \
         fw::CallEventHandler(static_cast<theClass*>(t), &pfnHandler, a);                                    \
     }},
