// The page's shared rules for the task views; the views bring them.
