// Every route of the page; each renders inside the frame's main area.
import { Navigate, type RouteObject } from "react-router";
import { BrowseScreen, SearchRoute } from "../screens/browse";
import { CatalogScreen } from "../screens/catalog";
import { CloudScreen } from "../screens/cloud";
import { DashboardScreen } from "../screens/dashboard";
import { DiagnosticsScreen } from "../screens/diagnostics";
import { HelpScreen } from "../screens/help";
import { JobScreen, JobWorkspaceScreen, ProcessScreen } from "../screens/jobs";
import { MetadataScreen } from "../screens/metadata";
import {
  OrganizationScreen,
  SubjectsCsvScreen,
  SubjectsScreen,
} from "../screens/people";
import { ReportsScreen } from "../screens/reports";
import { ReviewScreen } from "../screens/review";
import {
  RosterScreen,
  RostersScreen,
  ShotmarkScreen,
} from "../screens/rosters";
import { SettingsScreen } from "../screens/settings";

export const screenRoutes: RouteObject[] = [
  { index: true, element: <Navigate to="/browse" replace /> },
  { path: "browse", element: <BrowseScreen /> },
  { path: "dashboard", element: <DashboardScreen /> },
  { path: "organizations/:id", element: <OrganizationScreen /> },
  { path: "subjects", element: <SubjectsScreen /> },
  { path: "subjects/csv", element: <SubjectsCsvScreen /> },
  { path: "jobs/:id", element: <JobScreen /> },
  { path: "jobs/:id/workspace", element: <JobWorkspaceScreen /> },
  { path: "process", element: <ProcessScreen /> },
  { path: "review", element: <ReviewScreen /> },
  { path: "reports", element: <ReportsScreen /> },
  { path: "catalog", element: <CatalogScreen /> },
  { path: "cloud", element: <CloudScreen /> },
  { path: "rosters", element: <RostersScreen /> },
  { path: "rosters/:id", element: <RosterScreen /> },
  { path: "shotmark", element: <ShotmarkScreen /> },
  { path: "settings", element: <SettingsScreen /> },
  { path: "metadata", element: <MetadataScreen /> },
  { path: "search", element: <SearchRoute /> },
  { path: "diagnostics", element: <DiagnosticsScreen /> },
  { path: "help", element: <HelpScreen /> },
  { path: "*", element: <Navigate to="/" replace /> },
];
