/*
 * Checks, as tables, which Step ProjectChoice picks when the enterprise list arrives, when the
 * project list arrives and when the platform has answered a project switch. Each decision gets its
 * inputs as arguments: the error code, the stored ids and whether the stored id was found in the
 * list.
 */
#include "app/session/project_choice.h"

#include <gtest/gtest.h>

namespace {

using Step = ProjectChoice::Step;

// The rows fix an order of precedence. A failed list is judged by the stored project alone: none
// gives kChooseFromEmpty, "p1" gives kNothing. After a successful list, a stored enterprise that
// is not known leads to kReselectEnterprise, even with no project or an empty list.
TEST(ProjectChoiceRules, EnterpriseListTable) {
    const struct {
        const char* name;
        const char* project;
        int error;
        bool empty;
        const char* enterprise;
        bool known;
        Step step;
    } kRows[] = {
        {"no project, empty list", "", 0, true, "", false, Step::kChooseFromEmpty},
        {"no project, failed list", "", -1, true, "", false, Step::kChooseFromEmpty},
        {"no project, failed list with members", "", -600004, false, "e1", true, Step::kChooseFromEmpty},
        {"stored project, failed list", "p1", -1, true, "e1", false, Step::kNothing},
        {"stored project, failed list, enterprise known", "p1", -5, false, "e1", true, Step::kNothing},
        {"stored enterprise vanished", "p1", 0, false, "e1", false, Step::kReselectEnterprise},
        {"stored enterprise vanished, no project", "", 0, false, "e1", false, Step::kReselectEnterprise},
        {"stored enterprise vanished, empty list", "p1", 0, true, "e1", false, Step::kReselectEnterprise},
        {"stored enterprise present", "p1", 0, false, "e1", true, Step::kLoadEnterprise},
        {"no stored enterprise", "p1", 0, false, "", false, Step::kCurrentUserOnly},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProjectChoice::onEnterpriseList(row.project, row.error, row.empty, row.enterprise, row.known),
                  row.step);
    }
}

// An error outweighs the known flag: the first row has both and still shows the chooser.
TEST(ProjectChoiceRules, ProjectListAndSwitchTable) {
    const struct {
        const char* name;
        int error;
        bool known;
        Step step;
    } kLists[] = {
        {"failed list", -1, true, Step::kShowChooser},
        {"failed list, project unknown", -80000, false, Step::kShowChooser},
        {"stored project listed", 0, true, Step::kLoadStoredProject},
        {"stored project vanished", 0, false, Step::kReselectProject},
    };
    for (const auto& row : kLists) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProjectChoice::onProjectList(row.error, row.known), row.step);
    }
    EXPECT_EQ(ProjectChoice::onSetCurrentProject(0), Step::kProjectCurrent);
    // A positive result counts as success just as 0 does; -1 leads to a new selection.
    EXPECT_EQ(ProjectChoice::onSetCurrentProject(3), Step::kProjectCurrent);
    EXPECT_EQ(ProjectChoice::onSetCurrentProject(-1), Step::kReselectOnError);
}

}  // namespace
