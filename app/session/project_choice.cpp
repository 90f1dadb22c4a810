/*
 * Maps each answer to one step from its arguments alone; a negative code is a failure, zero or
 * above a success.
 */
#include "app/session/project_choice.h"

ProjectChoice::Step ProjectChoice::onEnterpriseList(const std::string& storedProjectId, int error, bool listEmpty,
                                                    const std::string& storedEnterpriseId, bool storedEnterpriseKnown) {
    // Tested before the plain error: with no stored project there is nothing to keep working in,
    // so even a failed list must lead to the chooser.
    if (storedProjectId.empty() && (error < 0 || listEmpty)) return Step::kChooseFromEmpty;
    // A failed list says nothing about the stored project: keep working in it.
    if (error < 0) return Step::kNothing;
    // An empty id means no enterprise was stored, which is not the same as one that is gone.
    if (!storedEnterpriseId.empty() && !storedEnterpriseKnown) return Step::kReselectEnterprise;
    return storedEnterpriseId.empty() ? Step::kCurrentUserOnly : Step::kLoadEnterprise;
}

ProjectChoice::Step ProjectChoice::onProjectList(int error, bool storedProjectKnown) {
    if (error < 0) return Step::kShowChooser;
    return storedProjectKnown ? Step::kLoadStoredProject : Step::kReselectProject;
}

ProjectChoice::Step ProjectChoice::onSetCurrentProject(int result) {
    return result < 0 ? Step::kReselectOnError : Step::kProjectCurrent;
}
