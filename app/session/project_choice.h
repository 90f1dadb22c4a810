#pragma once

#include <string>

// What the main window does when an enterprise list, a project list or a
// project switch answers. The current project and enterprise are read from
// their stores each time and passed in; the window keeps no copy. Plain
// functions of their inputs, any thread.
class ProjectChoice {
public:
    enum class Step {
        kNothing,             // leave everything as it is
        kChooseFromEmpty,     // trees reset, "choose" on the button, chooser opens
        kReselectEnterprise,  // the stored enterprise is gone: prompt, then chooser
        kReselectProject,     // the stored project is gone: prompt, then chooser
        kShowChooser,         // "choose" on the button and the chooser, trees kept
        kLoadEnterprise,      // current user asked, then the enterprise's projects
        kCurrentUserOnly,     // current user asked; no enterprise to load
        kLoadStoredProject,   // button text, then the stored project is loaded
        kProjectCurrent,      // trees reset, rights asked, groups follow
        kReselectOnError,     // prompt with the error's text, then chooser
    };

    // The enterprise list answered with `error` and `listEmpty`; whether
    // the stored enterprise is among the enterprises known now.
    static Step onEnterpriseList(const std::string& storedProjectId, int error, bool listEmpty,
                                 const std::string& storedEnterpriseId, bool storedEnterpriseKnown);
    // The project list answered; whether the stored project is in it.
    static Step onProjectList(int error, bool storedProjectKnown);
    // A project switch answered with `result`.
    static Step onSetCurrentProject(int result);
};
