export default function App() {
  return (
    <main>
      <h1>Lumora Rizovaz</h1>
    </main>
  );
}
