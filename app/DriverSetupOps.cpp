// The application object's driver installation and removal: the driver layer
// does the work; this supplies what it needs from the running program.
#include "app/Application.h"

#include "base/ComApartment.h"
#include "app/CommandLine.h"

#include "driver/DriverSetup.h"
#include "lang/Language.h"

namespace {

bool ChildParameters(const std::wstring& parameters, ChildSwitch added, std::wstring* child) {
    return ChildParameterText(parameters, added == ChildSwitch::kNoElevation ? kSwAM : kSwU, child);
}

DriverSetupContext MakeContext(DravikCDBizApplicate& app) {
    DriverSetupContext ctx;
    ctx.driver = app.driverOperator().get();
    const CommandRecord command = app.command();
    ctx.parameterText = app.parameterText();
    // The loop guard of the command that runs now, not of the last parse.
    ctx.noElevation = DravikCDBizApplicate::ExecutingNoElevation();
    ctx.uninstallerCopy = command.uninstallerCopy;
    ctx.balloon = [&app](unsigned titleId, unsigned textId) {
        app.tray().ShowBalloon(LoadLangString(titleId), LoadLangString(textId), DravikCDTray::kBalloonTimeoutMs);
    };
    ctx.unmountEverything = [&app] {
        if (app.RefreshDriveList()) app.UnmountAll(false);
    };
    ctx.childParameters = &ChildParameters;
    return ctx;
}

}  // namespace

bool DravikCDBizApplicate::CheckDriverBus(bool prompt) {
    const DriverSetupContext ctx = MakeContext(*this);
    // A healthy bus starts nothing: no COM then, which would cost the resident
    // its libraries for as long as it runs.
    // (The repair path asks the library a second time; only a query.)
    const bool healthy = ::CheckDriverBus(ctx, false);
    if (healthy || !prompt) return healthy;
    KvComApartment com;
    return ::CheckDriverBus(ctx, true);
}

bool DravikCDBizApplicate::InstallDriverOperation(const std::wstring& subpath) {
    KvComApartment com;
    return ::InstallDriverOperation(MakeContext(*this), subpath);
}

bool DravikCDBizApplicate::UninstallDriverOperation() {
    KvComApartment com;
    return ::UninstallDriverOperation(MakeContext(*this));
}
