// The provider tree, outermost first: toasts, background tasks, the router.
import { createHashRouter, RouterProvider } from "react-router";
import { ToastProvider } from "../services/toast/ToastProvider";
import { TasksProvider } from "../services/tasks/TasksProvider";
import { Frame } from "./Frame";
import { screenRoutes } from "./routes";

// Hash routes: the app scheme serves files, not a fallback page for every path.
const router = createHashRouter([
  { path: "/", element: <Frame />, children: screenRoutes },
]);

export function App() {
  return (
    <ToastProvider>
      <TasksProvider>
        <RouterProvider router={router} />
      </TasksProvider>
    </ToastProvider>
  );
}
