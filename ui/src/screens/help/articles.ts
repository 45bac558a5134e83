// The written guides. They work offline; each may point to related guides.

export interface Article {
  paragraphs: string[];
  see?: string[];
}

export const ARTICLES: Record<string, Article> = {
  overview: {
    paragraphs: [
      "Lumora Rizovaz takes a game from the memory card to the agency in one app. You ingest the card, cull in the grid with stars, color labels and protect, put the players' names into the photos, and send the named files out over FTP, to a ZIP or to Lumora Cloud.",
      "Names come from the roster. Quillmark writes a name when you type a jersey number or a shortcode in any field; Tagwise finds the faces and jersey numbers in each photo and matches them against the headshots you indexed. Nothing is uploaded to identify anyone: recognition runs on this computer.",
      "Every write lands in the file's own IPTC and XMP metadata, so the names travel with the photo to any editor or archive.",
    ],
    see: ["first-game", "shortcuts"],
  },
  "first-game": {
    paragraphs: [
      "Seven steps take a game from the card to the client. Step 1 is done once per season; the rest are the same every game day. Each step links to the guide that shows it on the real screens.",
    ],
  },
  shortcuts: {
    paragraphs: [
      "Most of the work can be done without the mouse. The reference below lists every shortcut, grouped by where it works; type in the filter to find one by its action or its keys.",
    ],
  },
  ingest: {
    paragraphs: [
      "Insert the card and the ingest dialog opens by itself, or choose File → Ingest from card (Ctrl+G). Pick the destination folder and, if you like, a second copy on another drive.",
      "The rename pattern names each file as it lands, with sequence numbers that continue across cards. Frames already copied from this card are skipped, so you can ingest the same card twice without duplicates.",
      "The photos appear in Browse while the copy is still running; you can start culling at once.",
    ],
    see: ["browse", "files"],
  },
  browse: {
    paragraphs: [
      "Browse shows a folder as a grid of photo cards. Open several folders as tabs, switch between RAW+JPEG pairs and separate files, and sort by capture time or name.",
      "Rate with Ctrl+0 to Ctrl+5, set a color label with the bare numbers 0 to 8, and press T to protect a frame. The filter bar narrows the grid by label or rating.",
      "Long jobs such as ingests and sends run in the background; the task tray shows their progress and the activity panel keeps a log of what happened.",
    ],
    see: ["blur-cull", "shortcuts"],
  },
  "blur-cull": {
    paragraphs: [
      "Blur Cull scores the sharpness of every frame and of the faces in it. Frames below the threshold are flagged BLUR; frames that are sharp overall but whose players' faces are soft are flagged SOFT.",
      "In the full-screen cull view (Space), press H to hide a flagged frame or K to keep it, which clears the flag for good. Raise or lower the threshold until the flags match what your eye says.",
    ],
    see: ["browse"],
  },
  files: {
    paragraphs: [
      "Copy or move the selection to another folder with Ctrl+C and Ctrl+M, rename a batch with Ctrl+Shift+R or F2, and trash with Delete. Sidecars and voice memos travel with their photo.",
      "When the camera clock was wrong, Adjust capture time shifts the capture time of the selection by a fixed amount, or sets it from one photo of a known time.",
    ],
    see: ["ingest"],
  },
  rosters: {
    paragraphs: [
      "A roster lists the players of a team with their numbers. Import it from a CSV or spreadsheet file, type it in, or build it from the Roster Feed.",
      "Set a roster on a folder and every screen that names players in that folder uses it: typed shortcodes, Quillmark tagging and the Tagwise matches.",
    ],
    see: ["shortcodes", "people"],
  },
  people: {
    paragraphs: [
      "Tagwise People keeps the people that Tagwise matches against, grouped by organization and team. Index a folder of headshots in bulk and each face becomes a reference.",
      "Teams shared through Lumora Cloud arrive with their headshots already in place.",
    ],
    see: ["tagging"],
  },
  shortcodes: {
    paragraphs: [
      "Type a shortcode, such as a jersey number with the team's prefix, in any metadata field and it expands to the player's name as set in the roster's columns. Common codes expand to whole phrases.",
      "The same table exports as a code-replacement file for other captioning tools.",
    ],
    see: ["rosters", "templates"],
  },
  "photo-window": {
    paragraphs: [
      "Open a photo in the preview window (Enter) and tag the people in it from the folder's roster with Quillmark: pick the players and their names are written into the caption fields.",
    ],
    see: ["rosters", "tagging"],
  },
  "voice-memos": {
    paragraphs: [
      "Cameras can record a short voice memo with a frame. Lumora Rizovaz transcribes the memo on this computer and matches the names and numbers you spoke against the roster.",
    ],
    see: ["rosters"],
  },
  tagging: {
    paragraphs: [
      "Tagwise works on a job: in Browse, open the Tagwise panel on the game's folder and press New job, then assign the team's people to it (the job's Settings → + Assign by category…). Find faces then matches against the people of the job; a job with nobody assigned names nobody.",
      "Tagwise finds the faces and jersey numbers in each photo of a job and matches them with the indexed headshots, the roster numbers and the team colors. Confident matches are approved on their own; the rest wait for you in Review.",
      "Approve or correct the matches, tag the photos Tagwise could not name, and clear the No Tags filter. Approved names are written into the photos through the job's metadata template.",
    ],
    see: ["getting-started", "people"],
  },
  "getting-started": {
    paragraphs: [
      "Open Settings → Tagwise Settings to choose the engine, the scope and the match thresholds, and Settings → Tagwise Metadata for the default XMP template that decides which fields the names go into.",
      "Organizations and jobs can override the template; the most specific one wins.",
    ],
    see: ["templates", "tagging"],
  },
  templates: {
    paragraphs: [
      "A template is literal text with tokens in braces, such as {person_name} or {team}. Each token is filled from the person, the job or the photo when the template is written.",
      "Save token combinations you use often as token sets, and set person defaults so a tag fills the right fields on its own.",
    ],
    see: ["getting-started", "shortcodes"],
  },
  shotmark: {
    paragraphs: [
      "Shotmark fills fields from the camera: give each camera body, model or folder a row with the photographer's name, credit and copyright, and the matching row is applied to every photo it took.",
    ],
    see: ["templates"],
  },
  "find-replace": {
    paragraphs: [
      "Find & Replace (Ctrl+Alt+R) fixes a wrong value across a folder: a misspelled name, a wrong team or an old event name, in the fields you pick.",
    ],
  },
  cropping: {
    paragraphs: [
      "Press C on a photo to open the crop tool. Pick an aspect ratio or crop freely, and draw a line along the horizon to straighten. The original is never changed; the crop is applied when the photo is sent or exported.",
    ],
    see: ["editing", "export"],
  },
  editing: {
    paragraphs: [
      "Press E to adjust white balance, exposure, contrast, highlights, shadows and curves. Copy the edits of one photo and paste them onto the selection. Edits live in the app and are baked only into the copies you send.",
    ],
    see: ["cropping"],
  },
  ftp: {
    paragraphs: [
      "Add the agency's FTP, FTPS or SFTP server once under Settings → Delivery, then send the selection with Ctrl+U. Files go out under their new names with the names of the players inside, and the send log keeps what went where.",
    ],
    see: ["export", "cloud"],
  },
  export: {
    paragraphs: [
      "Export to ZIP (Ctrl+Shift+U) or Save As (Ctrl+Shift+S) writes rendered copies: resized, sharpened and watermarked as you choose, with crops and edits applied.",
    ],
    see: ["ftp"],
  },
  cloud: {
    paragraphs: [
      "Sign in to Lumora Cloud, pick or create a gallery, and send the selection with Ctrl+Alt+U. Share links let the team or the parents see the gallery on the web.",
    ],
    see: ["ftp"],
  },
  catalog: {
    paragraphs: [
      "Catalog keeps previews and metadata of the photos on your drives, so you can search and browse a drive that is not plugged in. Edits made meanwhile are written back when the drive returns.",
    ],
    see: ["backup", "disk-space"],
  },
  backup: {
    paragraphs: [
      "Settings → Backup & Restore copies the database and the headshots to a drive, by hand or automatically, and restores them on this or another computer.",
    ],
  },
  "disk-space": {
    paragraphs: [
      "Previews of browsed folders are cached to keep the grid fast. When the cache grows too big, clear it; the previews are rebuilt when you open the folders again.",
    ],
    see: ["catalog"],
  },
  field: {
    paragraphs: [
      "Pitchnote, the companion phone app, finds this computer on the local network and pairs with it. As the camera sends photos, caption them on the sideline from the same rosters and templates; the captions land in the files here.",
      "To pair a phone, choose File → Pair Phone… (or Pair Phone… at the top of the Catalog screen), turn the sync server on and scan the code with the phone. The photos it sends are catalogued as each batch arrives; the Catalog screen, when open, says how many came in.",
    ],
    see: ["rosters"],
  },
};
