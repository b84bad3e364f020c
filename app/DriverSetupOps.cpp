// The application object's driver installation and removal: the driver layer
// does the work; this supplies what it needs from the running program.
#include "app/Application.h"

#include "driver/DriverSetup.h"
#include "lang/Language.h"

namespace {

DriverSetupContext MakeContext(DravikCDBizApplicate& app) {
    DriverSetupContext ctx;
    ctx.driver = app.driverOperator().get();
    const CommandRecord command = app.command();
    ctx.parameterText = app.parameterText();
    ctx.noElevation = command.noElevation;
    ctx.uninstallerCopy = command.uninstallerCopy;
    ctx.balloon = [&app](unsigned titleId, unsigned textId) {
        app.tray().ShowBalloon(LoadLangString(titleId), LoadLangString(textId), DravikCDTray::kBalloonTimeoutMs);
    };
    ctx.unmountEverything = [&app] {
        if (app.RefreshDriveList()) app.UnmountAll(false);
    };
    return ctx;
}

}  // namespace

bool DravikCDBizApplicate::CheckDriverBus(bool prompt) { return ::CheckDriverBus(MakeContext(*this), prompt); }

bool DravikCDBizApplicate::InstallDriverOperation(const std::wstring& subpath) {
    return ::InstallDriverOperation(MakeContext(*this), subpath);
}

bool DravikCDBizApplicate::UninstallDriverOperation() { return ::UninstallDriverOperation(MakeContext(*this)); }
