// Stands in for the history details dialog until it is built: the dialog
// opens, titled as the real one, around an unbuilt section.
import type { ModalHandle } from '../controller/shellKit';
import type { DetailsDialog, DetailsDialogOptions } from '../seam/views';
import { createUnbuiltView } from './unbuiltView';

export const DETAILS_TITLE = 'Dictation details';

export function createPlaceholderDetailsDialog(options: DetailsDialogOptions): DetailsDialog {
  let open: ModalHandle | null = null;
  const close = () => {
    const modal = open;
    open = null;
    modal?.close();
  };
  return {
    open() {
      close();
      open = options.openModal({ title: DETAILS_TITLE, body: createUnbuiltView(DETAILS_TITLE).element });
    },
    close,
    destroy: close,
  };
}
