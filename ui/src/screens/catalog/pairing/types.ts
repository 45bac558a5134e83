// What the phone-server commands answer, as the pairing panel reads it.

export interface SyncStatus {
  running: boolean;
  port: number;
  host_ip: string;
  device_name: string;
}

export interface PairingQr {
  svg: string;
  payload: string;
}

export interface SelftestResult {
  interface: string;
  ip: string;
  ok: boolean;
  status: number | null;
  detail: string;
  ms: number;
}

export interface DiagnosticAddress {
  interface: string;
  ip: string;
  primary: boolean;
}

export interface SyncRequestRecord {
  at: string;
  client: string;
  path: string;
  status: number;
  ms: number;
}

export interface SyncDiagnostics {
  app_version: string;
  device_name: string;
  os_version: string;
  running: boolean;
  port: number;
  bind: string;
  addresses: DiagnosticAddress[];
  token_fingerprint: string | null;
  token_minted_this_launch: boolean;
  token_regenerated_this_launch: boolean;
  firewall: string;
  firewall_app: string;
  firewall_block_all?: string | null;
  vpn_route: string | null;
  asset_count: number;
  total_requests: number;
  unauthorized_requests: number;
  requests: SyncRequestRecord[];
}
