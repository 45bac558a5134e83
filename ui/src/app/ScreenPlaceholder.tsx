// Stands in for a screen that is not built yet.
export function ScreenPlaceholder({ name }: { name: string }) {
  return (
    <section className="vyn-placeholder" data-screen={name}>
      <h1>{name}</h1>
    </section>
  );
}
