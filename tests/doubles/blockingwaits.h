// For a test's QProcess that is only ever waited on with waitFor...(), which see its end by themselves.
#pragma once

#include <QProcess>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif

// Lets go of the process's finished notifier while the process still runs. Under wine a thread-pool wait
// can still call back after UnregisterWaitEx(INVALID_HANDLE_VALUE) has returned, when its handle was
// signalled that moment: QProcess unregisters just so when a waitFor...() sees the end, then deletes the
// notifier, and the late callback writes to freed memory. A wait let go before the end has nothing to run.
inline void useBlockingWaitsOnly(QProcess& process)
{
#ifdef Q_OS_WIN
    if (auto* notifier = process.findChild<QWinEventNotifier*>())
        notifier->setEnabled(false);
#else
    Q_UNUSED(process);
#endif
}
