// What the workers of a line-fill run report to the run: finished rows, from any thread.
#pragma once

class CSprendProgress {
public:
    virtual ~CSprendProgress() = default;
    virtual void ProgressReportAddRows(int rows) = 0;
};
