// Every route of the page; each renders inside the frame's main area.
// Browse, where the window opens, is in the page's first script; every other
// screen's code loads the first time it is opened, so that script is parsed
// and run sooner. The frame's main area waits for it (app/Frame).
import type { ComponentType } from "react";
import { Navigate, type RouteObject } from "react-router";
import { BrowseScreen, SearchRoute } from "../screens/browse";
import { lazyPart } from "./loadedOnUse";

// One screen export of a module loaded on first use.
function screen<M>(load: () => Promise<M>, pick: (m: M) => ComponentType) {
  const Screen = lazyPart(() => load().then(pick));
  return <Screen />;
}

export const screenRoutes: RouteObject[] = [
  { index: true, element: <Navigate to="/browse" replace /> },
  { path: "browse", element: <BrowseScreen /> },
  {
    path: "dashboard",
    element: screen(() => import("../screens/dashboard/DashboardScreen"), (m) => m.DashboardScreen),
  },
  {
    path: "organizations/:id",
    element: screen(() => import("../screens/people/OrganizationScreen"), (m) => m.OrganizationScreen),
  },
  {
    path: "subjects",
    element: screen(() => import("../screens/people/SubjectsScreen"), (m) => m.SubjectsScreen),
  },
  {
    path: "subjects/csv",
    element: screen(() => import("../screens/people/SubjectsCsvScreen"), (m) => m.SubjectsCsvScreen),
  },
  { path: "jobs/:id", element: screen(() => import("../screens/jobs/JobScreen"), (m) => m.JobScreen) },
  {
    path: "jobs/:id/workspace",
    element: screen(() => import("../screens/jobs/workspace/JobWorkspace"), (m) => m.JobWorkspace),
  },
  {
    path: "process",
    element: screen(() => import("../screens/jobs/ProcessScreen"), (m) => m.ProcessScreen),
  },
  {
    path: "review",
    element: screen(() => import("../screens/review/ReviewScreen"), (m) => m.ReviewScreen),
  },
  { path: "reports", element: screen(() => import("../screens/reports"), (m) => m.ReportsScreen) },
  {
    path: "catalog",
    element: screen(() => import("../screens/catalog/CatalogScreen"), (m) => m.CatalogScreen),
  },
  {
    path: "cloud",
    element: screen(() => import("../screens/cloud/CloudScreen"), (m) => m.CloudScreen),
  },
  {
    path: "rosters",
    element: screen(() => import("../screens/rosters/RostersScreen"), (m) => m.RostersScreen),
  },
  {
    path: "rosters/:id",
    element: screen(() => import("../screens/rosters/RosterEditor"), (m) => m.RosterScreen),
  },
  {
    path: "shotmark",
    element: screen(() => import("../screens/shotmark/ShotmarkScreen"), (m) => m.ShotmarkScreen),
  },
  { path: "settings", element: screen(() => import("../screens/settings"), (m) => m.SettingsScreen) },
  { path: "metadata", element: screen(() => import("../screens/metadata"), (m) => m.MetadataScreen) },
  { path: "search", element: <SearchRoute /> },
  {
    path: "diagnostics",
    element: screen(() => import("../screens/diagnostics"), (m) => m.DiagnosticsScreen),
  },
  { path: "help", element: screen(() => import("../screens/help"), (m) => m.HelpScreen) },
  { path: "*", element: <Navigate to="/" replace /> },
];
