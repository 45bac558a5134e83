// Every route of the page; each renders inside the frame's main area.
// Browse, where the window opens, is in the start-up script; every other
// screen's code loads the first time it is opened, so the page's first
// script is parsed and run sooner. The router changes screens in a
// transition, so the screen left stays up until the next one's code is in.
import { lazy, Suspense, type ComponentType, type ReactNode } from "react";
import { Navigate, type RouteObject } from "react-router";
import { BrowseScreen, SearchRoute } from "../screens/browse";

// One screen export of a module loaded on first use.
function later<M>(load: () => Promise<M>, pick: (m: M) => ComponentType): ReactNode {
  const Screen = lazy(() => load().then((m) => ({ default: pick(m) })));
  return (
    <Suspense fallback={null}>
      <Screen />
    </Suspense>
  );
}

export const screenRoutes: RouteObject[] = [
  { index: true, element: <Navigate to="/browse" replace /> },
  { path: "browse", element: <BrowseScreen /> },
  {
    path: "dashboard",
    element: later(() => import("../screens/dashboard/DashboardScreen"), (m) => m.DashboardScreen),
  },
  {
    path: "organizations/:id",
    element: later(() => import("../screens/people/OrganizationScreen"), (m) => m.OrganizationScreen),
  },
  {
    path: "subjects",
    element: later(() => import("../screens/people/SubjectsScreen"), (m) => m.SubjectsScreen),
  },
  {
    path: "subjects/csv",
    element: later(() => import("../screens/people/SubjectsCsvScreen"), (m) => m.SubjectsCsvScreen),
  },
  {
    path: "jobs/:id",
    element: later(() => import("../screens/jobs/JobScreen"), (m) => m.JobScreen),
  },
  {
    path: "jobs/:id/workspace",
    element: later(() => import("../screens/jobs/workspace/JobWorkspace"), (m) => m.JobWorkspace),
  },
  {
    path: "process",
    element: later(() => import("../screens/jobs/ProcessScreen"), (m) => m.ProcessScreen),
  },
  {
    path: "review",
    element: later(() => import("../screens/review/ReviewScreen"), (m) => m.ReviewScreen),
  },
  { path: "reports", element: later(() => import("../screens/reports"), (m) => m.ReportsScreen) },
  {
    path: "catalog",
    element: later(() => import("../screens/catalog/CatalogScreen"), (m) => m.CatalogScreen),
  },
  {
    path: "cloud",
    element: later(() => import("../screens/cloud/CloudScreen"), (m) => m.CloudScreen),
  },
  {
    path: "rosters",
    element: later(() => import("../screens/rosters/RostersScreen"), (m) => m.RostersScreen),
  },
  {
    path: "rosters/:id",
    element: later(() => import("../screens/rosters/RosterEditor"), (m) => m.RosterScreen),
  },
  {
    path: "shotmark",
    element: later(() => import("../screens/shotmark/ShotmarkScreen"), (m) => m.ShotmarkScreen),
  },
  { path: "settings", element: later(() => import("../screens/settings"), (m) => m.SettingsScreen) },
  { path: "metadata", element: later(() => import("../screens/metadata"), (m) => m.MetadataScreen) },
  { path: "search", element: <SearchRoute /> },
  {
    path: "diagnostics",
    element: later(() => import("../screens/diagnostics"), (m) => m.DiagnosticsScreen),
  },
  { path: "help", element: later(() => import("../screens/help"), (m) => m.HelpScreen) },
  { path: "*", element: <Navigate to="/" replace /> },
];
