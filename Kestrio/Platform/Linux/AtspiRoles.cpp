#include "Kestrio/Platform/Linux/AtspiRoles.h"

namespace kestrio::atspi {

bool isWindowRole(AtspiRole role) {
    switch (role) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_WINDOW:
        return true;
    default:
        return false;
    }
}

bool isMenuRole(AtspiRole role) {
    return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
           role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

bool isToggle(AtspiRole role) {
    return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON ||
           role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
           role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

bool hasToggleValue(AtspiRole role, std::uint64_t states) {
    return isToggle(role) || (role == ATSPI_ROLE_MENU_ITEM &&
                              (has(states, ATSPI_STATE_CHECKED) || has(states, ATSPI_STATE_CHECKABLE)));
}

bool isTableRole(AtspiRole role) {
    return role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TREE;
}

bool isTextRole(AtspiRole role) {
    return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT;
}

AxRole axRole(AtspiRole role, const RoleContext& context) {
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
        return {"AXButton"};
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return {"AXCheckBox", "AXToggle"};
    case ATSPI_ROLE_CHECK_BOX:
        return {"AXCheckBox"};
    case ATSPI_ROLE_RADIO_BUTTON:
        return {"AXRadioButton"};
    case ATSPI_ROLE_PAGE_TAB:
        return {"AXRadioButton", "AXTabButton"};
    case ATSPI_ROLE_PASSWORD_TEXT:
        return {"AXSecureTextField"};
    case ATSPI_ROLE_ENTRY:
        return {"AXTextField"};
    case ATSPI_ROLE_TEXT:
        return {has(context.states, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField"};
    case ATSPI_ROLE_COMBO_BOX:
        return {has(context.states, ATSPI_STATE_EDITABLE) ? "AXComboBox" : "AXPopUpButton"};
    case ATSPI_ROLE_MENU_BAR:
        return {"AXMenuBar"};
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM: {
        const auto* parent = context.parent ? &*context.parent : nullptr;
        if (role == ATSPI_ROLE_MENU && parent && !isMenuRole(*parent) && *parent != ATSPI_ROLE_MENU_BAR)
            // The list of a context menu or an open combo box: its own pop-up window (or the combo
            // box) holds it, and it is walked whenever it is reached, like an open menu's items.
            return {"AXMenu"};
        return {parent && *parent == ATSPI_ROLE_MENU_BAR ? "AXMenuBarItem" : "AXMenuItem"};
    }
    case ATSPI_ROLE_POPUP_MENU:
        return {"AXMenu"};
    case ATSPI_ROLE_SLIDER:
        return {"AXSlider"};
    case ATSPI_ROLE_SPIN_BUTTON:
        return {"AXIncrementor"};
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM:
        return {"AXRow"};
    case ATSPI_ROLE_TABLE_CELL:
        return {context.rowCell ? "AXRow" : "AXCell"};
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
        return {"AXButton", "AXSortButton"}; // clicked to sort by that column
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
        return {"AXStaticText"};
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
        return {"AXImage"};
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_GROUPING:
        return {"AXGroup"};
    case ATSPI_ROLE_TOOL_BAR:
        return {"AXToolbar"};
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return {"AXTabGroup"};
    case ATSPI_ROLE_SCROLL_PANE:
        return {"AXScrollArea"};
    case ATSPI_ROLE_SPLIT_PANE:
        return {"AXSplitGroup"};
    case ATSPI_ROLE_TABLE:
        return {"AXTable"};
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
        return {"AXOutline"};
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
        return {"AXList"};
    case ATSPI_ROLE_LINK:
        return {"AXLink"};
    case ATSPI_ROLE_FRAME:
        return {"AXWindow", "AXStandardWindow"};
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
        return {"AXWindow", "AXDialog"};
    case ATSPI_ROLE_WINDOW:
        return {"AXWindow", "AXFloatingWindow"};
    default:
        return {"AXUnknown"};
    }
}

} // namespace kestrio::atspi
