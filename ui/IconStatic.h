#pragma once

#include <memory>
#include <windows.h>
#include "ui/Window.h"

// Told when the user presses the left button on a KvIconStatic.
class KvIconClickHandler {
public:
    virtual void OnIconClick(HWND parent, int commandId) = 0;

protected:
    ~KvIconClickHandler() = default;
};

// Takes over an existing static control and paints an icon in it, with an optional
// click handler, cursor and tooltip.
class KvIconStatic : public KvWindow {
public:
    // handler, cursor and tooltipText may be null; the text is copied.
    KvIconStatic(int commandId, KvIconClickHandler* handler, HCURSOR cursor, const wchar_t* tooltipText);
    ~KvIconStatic() override;

    // Takes over the control's window procedure, then creates the tooltip.
    bool SubclassWindow(HWND control);
    // The icon is not owned. width or height <= 0: drawn at the icon's own size.
    // Ignored until a control is taken over; repaints only on a change.
    void SetIcon(HICON icon, int width, int height);

    HICON icon() const { return icon_; }
    // The click handler is called only while the control is clickable (from the start).
    void SetClickable(bool clickable) { clickable_ = clickable; }
    bool clickable() const { return clickable_; }
    HWND tooltip() const { return tooltip_; }

protected:
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void Paint(HDC dc);
    void CreateTooltip();
    void RelayToTooltip(UINT message, WPARAM wParam, LPARAM lParam);

    HICON icon_ = nullptr;
    int iconWidth_ = 0;
    int iconHeight_ = 0;
    KvIconClickHandler* clickHandler_;
    int commandId_;
    HCURSOR cursor_;
    HWND tooltip_ = nullptr;
    std::unique_ptr<wchar_t[]> tooltipText_;
    bool clickable_ = true;
};
