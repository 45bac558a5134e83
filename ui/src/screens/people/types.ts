// Shapes the people screen's hooks and panels share.
export interface CodeSet {
  id: number;
  name: string;
  row_count: number;
}

