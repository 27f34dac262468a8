#include "ui/RecorderWindow.h"
#include "ui/frmRecorder.h"

// The recorder's library: the main window loads it when the user first opens the recorder, so
// that Qt Charts is mapped only then.
extern "C" Q_DECL_EXPORT RecorderWindow* mv48t_make_recorder_window(RecorderHost* host, const TickSource* ticks,
                                                                    const RecorderWindowTimerFactory* makeTimer)
{
    return new frmRecorder(std::move(*host), *ticks, *makeTimer);
}
