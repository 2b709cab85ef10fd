// The completion artwork; drawn by the task list views.
